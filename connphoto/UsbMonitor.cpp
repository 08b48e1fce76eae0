#include "connphoto/UsbMonitor.h"

#include <libudev.h>
#include <poll.h>

namespace conngp {

UsbMonitor::UsbMonitor() {
    udev_ = udev_new();
    if (!udev_) return;
    // Events from udev itself, after its rules gave the node its group.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
                     udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UsbMonitor::~UsbMonitor() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

bool UsbMonitor::Changed() {
    if (!monitor_) return true;
    bool changed = false;
    pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) break;
        changed = true;
        udev_device_unref(device);
    }
    return changed;
}

}  // namespace conngp
