// Creators of the scanners and sweep parsers that live in their own source units.
//
// The scan factory (KXRecovery::CreateScanObject) and the sweep (KXDeep::CreateParser) reach every
// file-system scanner through these functions, so neither depends on the scanners' classes. Each
// creator is defined in its scanner's own unit. A creator that answers null means "this scanner cannot
// be made": the factory then returns null and the sweep simply runs without that parser.
//
// Ownership: the caller owns what is returned and frees it with its Release.
#pragma once

#include "kx_analyze.h"
#include "kx_types.h"

// Quick deleted-file scans (IBScan) of a volume whose file system is known.
IBScan* KXCreateNtfsDelScan(IBDevice* device, BICallback* callback);   // KXNTFSDel
IBScan* KXCreateFat32DelScan(IBDevice* device, BICallback* callback);  // KXFat32Del
IBScan* KXCreateExFatDelScan(IBDevice* device, BICallback* callback);  // KXExFatDel

// Sweep parsers, one per KXParserType. All are made on the swept device except the signature parser,
// which is made on the swept device's "Deep" child.
KXIAllocationIndex* KXCreateNtfsFormatParser(IBDevice* device, BICallback* callback);   // PARSER_NTFS
KXIAnalyze* KXCreateFatFormatParser(IBDevice* device, BICallback* callback);            // PARSER_FAT
KXIAnalyze* KXCreateExFatFormatParser(IBDevice* device, BICallback* callback);          // PARSER_EXFAT
KXIAnalyze* KXCreateHfspFormatParser(IBDevice* device, BICallback* callback);           // PARSER_HFSP
KXIRestartPoint* KXCreateSignatureParser(IBDevice* deepChild, BICallback* callback);    // PARSER_SIGNATURE
