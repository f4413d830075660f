// RecoveryEngine: bounded reads of found files for previews and thumbnails.
#include "recovery_engine.h"
#include "recovery_engine_text.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "kx_device.h"
#include "kx_file_manager.h"
#include "scan_helpers.h"

namespace recovery {
namespace {

// Preview and thumbnail reads go in 1 MiB steps, so cancel, abort and ticket checks run between
// chunks, and each readBytes call stays far below kMaxReadLength.
constexpr quint64 kMaxReadLength = 32ull << 20;  // bytes one readBytes call may return
constexpr quint64 kMaxReadSpan = 64ull << 20;    // aligned bytes one readBytes call may read
// Largest allocation unit readBytes accepts; a device reporting a larger cluster or sector size
// gets no reads at all.
constexpr quint64 kMaxAlignment = 16ull << 20;
constexpr quint64 kChunk = 1ull << 20;

}  // namespace

// Reads the requested bytes of file id by reading the whole allocation units around them and
// cutting the range out. It returns false and leaves out untouched when the id is bad, the request
// is over 32 MiB, the range runs past the file's end, the file is larger than its device, the unit
// is above 16 MiB, or the read fails.
bool RecoveryEngine::readBytes(int id, quint64 offset, quint64 length, QByteArray& out)
{
    if (id < 0 || id >= m_handles.size() || length > kMaxReadLength)
        return false;
    const Handle& handle = m_handles.at(id);
    IBDevice* device = handle.manager ? handle.manager->GetDevice() : nullptr;
    if (!device)
        return false;
    const quint64 fileSize = handle.manager->GetFileSize(handle.fileId);
    const quint64 deviceSize = device->GetSize();
    // The order matters: fileSize - offset is only computed once offset > fileSize is ruled out,
    // so it cannot wrap. A zero length at offset == fileSize passes.
    if (offset > fileSize || fileSize > deviceSize || length > fileSize - offset)
        return false;

    const quint64 cluster = device->GetClusterSize();
    const quint64 sector = device->GetSectorSize();
    // Alignment prefers the cluster size, falls back to the sector size, and uses 512 when the
    // device reports neither.
    quint64 unit = cluster ? cluster : sector;
    const bool unbounded = cluster == 0 && sector == 0;
    if (unbounded)
        unit = 512;
    if (unit > kMaxAlignment)
        return false;
    const quint64 start = offset - offset % unit;
    // offset + length <= file size <= device size, so neither sum can overflow.
    const quint64 end = offset + length;
    // Take unit 4096, offset 5000 and length 100: start is 4096 and end is 5100. The span is (1004
    // + 4095) / 4096 * 4096 = 4096, and out gets mid(904, 100).
    const quint64 span = (end - start + unit - 1) / unit * unit;
    if (!unbounded && span > kMaxReadSpan)
        return false;
    // Without a geometry the unit is 512, and the span is then at most 32 MiB + 511 bytes anyway.
    QByteArray buffer(qsizetype(span), '\0');
    // A zero span (length 0 at an aligned offset) skips the device read and yields an empty array.
    // The span fits u32 because it is bounded well below 4 GiB here.
    if (span != 0 &&
        !handle.manager->ReadFile(handle.fileId, start, reinterpret_cast<u8*>(buffer.data()), u32(span)))
        return false;
    if (start == offset && span == length)
        out = std::move(buffer);  // aligned: no second copy of up to 32 MiB
    else
        out = buffer.mid(qsizetype(offset - start), qsizetype(length));
    return true;
}

// Takes the pending preview request and leaves -1, so each request is served once. A negative word
// means nothing is pending. For example, word 0x0000000300000007 gives id 7 and ticket 3.
void RecoveryEngine::processPreview()
{
    const qint64 word = m_pendingPreview.exchange(-1);
    if (word >= 0)
        preview(int(quint32(quint64(word) & 0xFFFFFFFFu)), uint(quint64(word) >> 32));
}

// Reads file id, up to its kind's byte limit, in 1 MiB chunks. It emits previewReady once: with
// the data and extension on success, or with an empty array and a message on failure. An abort or
// a superseded ticket ends it with no signal.
void RecoveryEngine::preview(int id, uint ticket)
{
    const auto fail = [&](const QString& message) {
        emit previewReady(id, ticket, QByteArray(), QString(), message);
    };
    if (id < 0 || id >= m_handles.size()) {
        fail(trRecovery("扫描文件句柄已失效，请重新扫描。"));
        return;
    }
    const RecoveredFile file = describe(id);
    const QString kind = previewKind(file.extension);
    const quint64 limit = previewByteLimit(kind);
    if (file.bytes == 0) {
        fail(trRecovery("文件为空，无法预览。"));
        return;
    }
    // Text and binary previews are cut to the limit; a file of any other kind over the limit is
    // refused instead.
    if (file.bytes > limit && kind != QLatin1String("text") && kind != QLatin1String("binary")) {
        fail(trRecovery("此文件超过 ") + formatBytes(limit) +
             trRecovery(" 内存预览上限；为避免占满内存或写入扫描源，未生成临时文件。"));
        return;
    }
    const quint64 amount = qMin(file.bytes, limit);
    QByteArray data;
    data.reserve(qsizetype(amount));
    // A cancel already set when the preview starts does not stop it, so files can still be
    // previewed after a stopped scan. Only a cancel raised during the read ends it.
    const bool cancelledBefore = m_cancel.load();
    while (quint64(data.size()) < amount) {
        // Ticket 0 is never superseded. Any other ticket stops the read as soon as m_previewTicket
        // no longer matches it.
        if (m_abort.load() || (ticket != 0 && ticket != m_previewTicket.load()))
            return;
        if (!cancelledBefore && m_cancel.load()) {
            fail(trRecovery("扫描已停止，本次预览读取已取消，可再次点击文件预览。"));
            return;
        }
        QByteArray chunk;
        // Each chunk starts at the current data size, so offsets run 0, 1 MiB, 2 MiB and so on,
        // and the last chunk takes the remainder.
        if (!readBytes(id, quint64(data.size()), qMin(kChunk, amount - quint64(data.size())), chunk)) {
            fail(trRecovery("读取预览失败，扫描源不可读或文件数据不完整。"));
            return;
        }
        data.append(chunk);
    }
    emit previewReady(id, ticket, data, file.extension, QString());
}

// Advances the one thumbnail read in progress by a single chunk per call, first taking any newly
// posted request. Between calls the state lives in m_thumbnailId, m_thumbnailData and
// m_thumbnailTarget; an id of -1 means idle.
void RecoveryEngine::processThumbnail()
{
    // A read in progress is dropped when a newer thumbnail ticket has been issued or the engine is
    // aborting.
    if (m_thumbnailId >= 0 && (m_thumbnailReadTicket != m_thumbnailTicket.load() || m_abort.load())) {
        m_thumbnailId = -1;
        m_thumbnailData.clear();
    }
    if (m_abort.load())
        return;

    const qint64 word = m_pendingThumbnail.exchange(-1);
    if (word >= 0) {
        const int id = int(quint32(quint64(word) & 0xFFFFFFFFu));
        const uint ticket = uint(quint64(word) >> 32);
        m_thumbnailId = id;
        m_thumbnailReadTicket = ticket;
        m_thumbnailData.clear();
        // A request already outdated when it is taken is dropped without any signal.
        if (ticket != m_thumbnailTicket.load()) {
            m_thumbnailId = -1;
            return;
        }
        const auto refuse = [&](const QString& message) {
            m_thumbnailId = -1;
            emit thumbnailReady(id, ticket, QByteArray(), QString(), message);
        };
        if (id < 0 || id >= m_handles.size()) {
            refuse(trRecovery("文件句柄已失效"));
            return;
        }
        const RecoveredFile file = describe(id);
        const QString kind = previewKind(file.extension);
        const quint64 limit = previewByteLimit(kind);
        m_thumbnailExtension = file.extension;
        // Only text and RTF thumbnails may be cut to the limit. Empty, audio and binary files
        // never get one.
        const bool truncatable = kind == QLatin1String("text") || kind == QLatin1String("rtf");
        if (file.bytes == 0 || kind == QLatin1String("audio") || kind == QLatin1String("binary") ||
            (file.bytes > limit && !truncatable)) {
            refuse(trRecovery("文件超出缩略图范围或大小限制"));
            return;
        }
        m_thumbnailTarget = qMin(file.bytes, limit);
    }

    if (m_thumbnailId < 0)
        return;
    const quint64 collected = quint64(m_thumbnailData.size());
    QByteArray chunk;
    if (!readBytes(m_thumbnailId, collected, qMin(kChunk, m_thumbnailTarget - collected), chunk)) {
        const int id = m_thumbnailId;
        m_thumbnailId = -1;
        m_thumbnailData.clear();
        emit thumbnailReady(id, m_thumbnailReadTicket, QByteArray(), QString(), trRecovery("无法读取缩略图数据"));
        return;
    }
    m_thumbnailData.append(chunk);
    if (quint64(m_thumbnailData.size()) >= m_thumbnailTarget) {
        const int id = m_thumbnailId;
        // Copied before the member buffer is cleared, so the emitted array keeps the bytes.
        const QByteArray data = m_thumbnailData;
        m_thumbnailId = -1;
        m_thumbnailData.clear();
        emit thumbnailReady(id, m_thumbnailReadTicket, data, m_thumbnailExtension, QString());
    } else if (!m_scanning) {
        QMetaObject::invokeMethod(this, &RecoveryEngine::processThumbnail, Qt::QueuedConnection);
    }
}

}  // namespace recovery
