// Tells when a USB device came or went, from udev's monitor, so that the
// ports are scanned again only then (a scan of the buses costs far more than
// a look at the folders). Without udev every call says "maybe".
#pragma once

struct udev;
struct udev_monitor;

namespace conngp {

class UsbMonitor {
public:
    UsbMonitor();
    ~UsbMonitor();
    UsbMonitor(const UsbMonitor&) = delete;
    UsbMonitor& operator=(const UsbMonitor&) = delete;

    // True when a USB event arrived since the last call (the events are
    // taken), or when there is no monitor to ask.
    bool Changed();

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace conngp
