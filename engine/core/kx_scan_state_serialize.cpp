/*
 * Gives the inert serializer its only real work: reporting and moving the file position, and
 * closing the file.
 */
#include "kx_scan_state_serialize.h"

#include "kx_file.h"

KXSerialize::~KXSerialize() {
    if (m_File) m_File->Close();
}

u64 KXSerialize::pos() { return m_File ? m_File->Tell() : 0; }

bool KXSerialize::seek(i64 offset) {
    if (m_File) m_File->Seek(static_cast<u64>(offset));
    return true;
}
