// The host interfaces, slot for slot. Each is a class of pure virtual member
// functions only, in slot order. None has a virtual destructor, since that
// would take slots; the protected destructors keep anyone from deleting an
// object through an interface pointer.
#pragma once

#include "host/FxRecords.h"

// Fixes the binary contract between a host and the plug-in: calls go through virtual tables, so a
// function's position and parameters count and its name does not. Every other interface here
// derives from IFxBase, directly or through IEnum, so slots 0 to 2 are common and its own
// functions start at 3. Control enters through the exported function, which hands out an
// IFxPlugin; a source manager leads to sources, and those to enumerators of media items. Calls run
// back to the host through ISourceNotify, IFileTypeList, ITransferLog and the progress callback. A
// function added to IFxBase would shift all the others.
struct IFxBase {
    virtual bool FXAPI QueryInterface(int32_t number, void** out) = 0;  // 0
    virtual int32_t FXAPI AddRef() = 0;                                 // 1
    virtual int32_t FXAPI Release() = 0;                                // 2
protected:
    ~IFxBase() = default;
};

struct IEnum : IFxBase {
    virtual FxResult FXAPI GetCount(int32_t* count) = 0;  // 3
    // The untyped pointer lets one slot serve every enumerator, so the compiler cannot check the
    // record: a caller must match it to the enumerator, such as a MediaItemRecord for
    // IEnumMediaItem.
    virtual FxResult FXAPI Next(void* record) = 0;        // 4
    // The virtual destructor of CBaseImpl comes after this slot, so a caller that counts 0 to 5
    // does not meet it.
    virtual FxResult FXAPI Reset() = 0;                   // 5
protected:
    ~IEnum() = default;
};

struct IEnumSource : IEnum {
protected:
    // Repeated in each derived interface because an undeclared destructor would be implicitly
    // public, and delete through an IEnumSource pointer would then compile.
    ~IEnumSource() = default;
};
struct IEnumMediaItem : IEnum {
protected:
    ~IEnumMediaItem() = default;
};
struct IEnumAdvancedFileFormat : IEnum {
protected:
    ~IEnumAdvancedFileFormat() = default;
};

// Declared ahead because ISourceManager and ILogger take pointers to these before their
// definitions; a pointer needs no complete type.
struct ISource;
struct ISourceNotify;
struct IFileTypeList;
struct ITransferLog;

struct IFxPlugin : IFxBase {
    // Returns nothing, so the call itself cannot tell the caller that a name did not fit in the
    // buffer.
    virtual void FXAPI GetName(FxChar* buffer, uint32_t capacity) = 0;  // 3
    virtual uint32_t FXAPI GetFlags() = 0;                              // 4
    virtual GUID* FXAPI GetId(GUID* id) = 0;                            // 5
    virtual void* FXAPI Load() = 0;                                     // 6
    virtual bool FXAPI Unload() = 0;                                    // 7
protected:
    ~IFxPlugin() = default;
};

struct ISourceManager : IFxBase {
    virtual FxResult FXAPI Initialize() = 0;                                            // 3
    virtual FxResult FXAPI EnumSources(IEnumSource** out) = 0;                          // 4
    virtual FxResult FXAPI CreateSource(const FxChar* deviceId, ISource** out) = 0;     // 5
    virtual FxResult FXAPI AddListener(ISourceNotify* listener, uint32_t ignored) = 0;  // 6
    virtual FxResult FXAPI RemoveListener(ISourceNotify* listener) = 0;                 // 7
    virtual FxResult FXAPI SetFileTypes(IFileTypeList* list) = 0;                       // 8
    virtual FxResult FXAPI Reserved(uint32_t value) = 0;                                // 9
protected:
    ~ISourceManager() = default;
};

struct ISourceManagerCapabilities : IFxBase {
    virtual FxResult FXAPI GetPrimaryCapabilities(int32_t* value) = 0;    // 3
    virtual FxResult FXAPI GetSecondaryCapabilities(int32_t* value) = 0;  // 4
protected:
    ~ISourceManagerCapabilities() = default;
};

struct ISource : IFxBase {
    virtual FxResult FXAPI EnumMediaItems(uint32_t typeFilter, IEnumMediaItem** out, bool flat) = 0;  // 3
    // ProgressCallback receives only a ProgressInfo, with no context pointer, so a callback has to
    // find its own state some other way.
    virtual FxResult FXAPI CopyItems(uint32_t typeFilter, const FxChar* destination, int32_t* count,
                                     int32_t deleteAfterCopy, ProgressCallback progress) = 0;                // 4
    virtual FxResult FXAPI DeleteItems(uint32_t typeFilter, int32_t* count, ProgressCallback progress) = 0;  // 5
    virtual FxResult FXAPI SourceReserved6(uint32_t, uint32_t) = 0;                                          // 6
protected:
    ~ISource() = default;
};

struct ILogger : IFxBase {
    virtual FxResult FXAPI AttachLog(ITransferLog* log) = 0;      // 3
    virtual FxResult FXAPI PutLogFile(const FxChar* pcPath) = 0;  // 4
    virtual FxResult FXAPI LoggerReserved5() = 0;                 // 5
protected:
    ~ILogger() = default;
};

// PutFile's copyMode: the host's word on a file of the same name on the
// phone (none, replace it, keep both).
constexpr int32_t FX_COPY_PLAIN = 0;
constexpr int32_t FX_COPY_REPLACE = 1;
constexpr int32_t FX_COPY_KEEP_BOTH = 2;

struct ISink : IFxBase {
    // An unused slot still holds its place: without this one and the next, PutFile would move from
    // 5 to 3. At slot 5 it sits at byte 20 of the table with 4-byte pointers and at byte 40 with
    // 8-byte ones.
    virtual FxResult FXAPI SinkReserved3(uint32_t, uint32_t, uint32_t, uint32_t) = 0;  // 3
    virtual FxResult FXAPI SinkReserved4(uint32_t, uint32_t) = 0;                      // 4
    // copyMode crosses as a plain int32_t, so its type also admits values other than the three
    // FX_COPY constants.
    virtual FxResult FXAPI PutFile(const FxChar* pcPath, const FxChar* destination, ProgressCallback progress,
                                   int32_t copyMode) = 0;  // 5
protected:
    ~ISink() = default;
};

struct ISinkCapabilitiesPassive : IFxBase {
    virtual FxResult FXAPI EnumAdvancedFileFormats(IEnumAdvancedFileFormat** out) = 0;  // 3
    // The three folder getters share one signature, so swapping two of them would still compile
    // but would answer with the wrong folder.
    virtual FxResult FXAPI GetImageFolder(FxChar* buffer, uint32_t capacity) = 0;       // 4
    virtual FxResult FXAPI GetAudioFolder(FxChar* buffer, uint32_t capacity) = 0;       // 5
    virtual FxResult FXAPI GetVideoFolder(FxChar* buffer, uint32_t capacity) = 0;       // 6
    virtual FxResult FXAPI CapabilityReserved7(uint32_t, uint32_t) = 0;                 // 7
protected:
    ~ISinkCapabilitiesPassive() = default;
};

struct IMediaItem : IFxBase {
    // Same parameters as EnumMediaItems of ISource, so a tree can be walked level by level: each
    // MediaItemRecord carries an IMediaItem, which can be asked for its own children.
    virtual FxResult FXAPI EnumChildren(uint32_t typeFilter, IEnumMediaItem** out, bool flat) = 0;             // 3
    virtual FxResult FXAPI CopyTo(const FxChar* pcPath, bool deleteAfterCopy, ProgressCallback progress) = 0;  // 4
    virtual FxResult FXAPI Delete() = 0;                                                                       // 5
    virtual FxResult FXAPI Reserved1(uint32_t) = 0;                                                            // 6
    virtual FxResult FXAPI Reserved2(uint32_t, uint32_t) = 0;                                                  // 7
protected:
    ~IMediaItem() = default;
};

// Not derived from IMediaItem: slot 3 is GetName here but EnumChildren there, so a pointer to one
// must not be cast to the other.
struct IMediaItemProperties : IFxBase {
    virtual FxResult FXAPI GetName(FxChar* buffer, uint32_t capacity) = 0;  // 3
    virtual FxResult FXAPI GetPath(FxChar* buffer, uint32_t capacity) = 0;  // 4
    virtual FxResult FXAPI GetModifiedTime(FILETIME* time) = 0;             // 5
    // The result is 32 bits wide, so the largest size it can express is 4294967295.
    virtual FxResult FXAPI GetSize(uint32_t* size) = 0;                     // 6
    virtual uint32_t FXAPI GetType() = 0;                                   // 7
protected:
    ~IMediaItemProperties() = default;
};

// Host objects that the plug-in calls.

struct ISourceNotify : IFxBase {
    virtual FxResult FXAPI OnSourceEvent(int32_t zero, DeviceRecord* record) = 0;  // 3
protected:
    ~ISourceNotify() = default;
};

// Not an IEnum, although it is walked in a similar way: the next entry comes from slot 7, not 4,
// and the record is typed.
struct IFileTypeList : IFxBase {
    virtual FxResult FXAPI Rewind() = 0;                              // 3
    virtual FxResult FXAPI FileTypeReserved4() = 0;                   // 4, not called
    virtual FxResult FXAPI FileTypeReserved5() = 0;                   // 5, not called
    virtual FxResult FXAPI FileTypeReserved6() = 0;                   // 6, not called
    virtual FxResult FXAPI NextFileType(FileTypeRecord* record) = 0;  // 7
protected:
    ~IFileTypeList() = default;
};

struct ITransferLog : IFxBase {
    virtual FxResult FXAPI OpenLog(const FxChar* deviceId, const FxChar* second) = 0;  // 3
    virtual FxResult FXAPI RecordTransfer(const FxChar* phonePath, const FxChar* pcPath, uint32_t size,
                                          const FILETIME* modified) = 0;  // 4
protected:
    ~ITransferLog() = default;
};

// The module's one export.
extern "C" typedef bool(FXCDECL* FxPluginMainFn)(IFxPlugin** out);
