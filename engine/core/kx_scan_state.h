// KXScanState: the engine's checkpoint stream, a binary snapshot of one scanned source: the device tree
// (the source and every child volume below it) with each device's result catalogue.
//
// The stream begins with the source's size and a sampled fingerprint of its bytes, so that a snapshot is
// only ever loaded over the disk or image it was taken from. Numbers are LEB128 varints ("KORSNAP2");
// the older fixed-width form ("KORSNAP1") is still read.
//
// Ownership: Save only reads the tree (apart from creating missing catalogue roots); Load returns a new
// tree owned by the caller (IBDevice::Release) and never changes the live source.
// Threading: no locks. The tree must not change during a call. The last-error text is per thread.
#pragma once

#include "kx_types.h"

class KXDevice;

class KXScanState {
public:
    // Writes the snapshot of source and everything below it into an empty stream (opened read-write
    // when closed). The stream is left open and is not flushed. On failure the stream keeps what was
    // written and the caller discards it.
    static bool Save(KXDevice* source, IBFile* stream);
    // Reads the header at the stream's current position and checks it against the live source.
    // Never opens the stream; leaves the position after the fingerprint.
    static bool MatchesSource(IBFile* stream, KXDevice* source);
    // Rebuilds a device tree from the stream's current position up to its end; every device is a clone
    // of the live source with the stored geometry and catalogue. Null on failure.
    static KXDevice* Load(IBFile* stream, KXDevice* source);
    // UTF-8 text of this thread's last failure; empty after a success. Valid until the next call here.
    // A failed save reads "stage：reason"; loads and source checks give the reason alone.
    static const char* LastError();
    // The two parts of LastError(), for a caller that translates each and words the sentence itself:
    // the stage a save failed in (empty otherwise) and the reason. Both are the engine's interface texts,
    // except that an unexpected exception gives its own text as the reason. Same validity.
    static const char* LastErrorStage();
    static const char* LastErrorReason();

    // The device fields the codec reads and restores (KXDevice grants this class access); defined in
    // kx_scan_state_wire.h for the codec's own files.
    struct DeviceAccess;
};
