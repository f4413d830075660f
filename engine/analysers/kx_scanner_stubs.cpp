// Placeholders for the scanner creators of kx_scanner_registry.h whose units are not written yet.
// Each answers null ("cannot be made"). When a scanner's own unit defines its creator, delete that
// creator's placeholder here in the same change (two definitions do not link).
#include "kx_scanner_registry.h"

IBScan* KXCreateNtfsDelScan(IBDevice*, BICallback*) { return nullptr; }
IBScan* KXCreateFat32DelScan(IBDevice*, BICallback*) { return nullptr; }
IBScan* KXCreateExFatDelScan(IBDevice*, BICallback*) { return nullptr; }

KXIAllocationIndex* KXCreateNtfsFormatParser(IBDevice*, BICallback*) { return nullptr; }
KXIAnalyze* KXCreateFatFormatParser(IBDevice*, BICallback*) { return nullptr; }
KXIAnalyze* KXCreateExFatFormatParser(IBDevice*, BICallback*) { return nullptr; }
KXIAnalyze* KXCreateHfspFormatParser(IBDevice*, BICallback*) { return nullptr; }
KXIRestartPoint* KXCreateSignatureParser(IBDevice*, BICallback*) { return nullptr; }
