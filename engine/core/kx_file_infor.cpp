/*
 * Allocates empty catalogue records and frees a record together with its run chain, leaving its
 * tree neighbours alone.
 */
#include "kx_file_infor.h"

#include <new>

BFileInfor* BFileInfor::MakeFileInfor()
{
    return new (std::nothrow) BFileInfor();
}

void BFileInfor::FreeFileInfor(BFileInfor* record)
{
    if (!record)
        return;
    KXRunList::FreeAllNode(record->m_RunList);
    record->m_RunList = nullptr;
    delete record;
}
