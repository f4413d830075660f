// RecoveryEngine: life cycle, the thread-safe calls of the user-interface thread, and reset.
#include "recovery_engine.h"

#include <QMetaObject>
#include <QMutexLocker>

#include "kx_device.h"
#include "kx_device_enum.h"
#include "kx_recovery.h"

namespace recovery {
namespace {

// A request word carries the ticket in its high and the id in its low 32 bits.
qint64 requestWord(int id, uint ticket)
{
    // For id 5 and ticket 3 the word is 0x0000000300000005; the id passes through quint32, so its
    // bits fill only the low half.
    return qint64((quint64(ticket) << 32) | quint64(quint32(id)));
}

}  // namespace

RecoveryEngine::RecoveryEngine() : QObject(nullptr)
{
    // Registration lets queued signals carry these types from the worker thread to the
    // user-interface thread.
    qRegisterMetaType<RecoveredFile>("recovery::RecoveredFile");
    qRegisterMetaType<FileBatch>("recovery::FileBatch");
    m_batchTimer.start();
    m_progressTimer.start();
}

RecoveryEngine::~RecoveryEngine()
{
    reset();
}

void RecoveryEngine::prepare()
{
    m_cancel.exchange(false);
    m_pause.exchange(false);
    m_pendingPreview.exchange(-1);
    m_previewTicket.exchange(0);
}

void RecoveryEngine::pause(bool paused)
{
    m_pause.exchange(paused);
    QMutexLocker lock(&m_requestMutex);
    // The wake lets a scan that is waiting out a pause inside its stop check reread the flag.
    m_requestCondition.wakeAll();
}

void RecoveryEngine::cancel()
{
    m_cancel.exchange(true);
    m_pause.exchange(false);
    QMutexLocker lock(&m_requestMutex);
    m_requestCondition.wakeAll();
}

void RecoveryEngine::requestPreview(int id, uint ticket)
{
    // The ticket is stored first, so a worker that sees the word also sees at least its ticket.
    m_previewTicket.exchange(ticket);
    m_pendingPreview.exchange(requestWord(id, ticket));
    QMutexLocker lock(&m_requestMutex);
    m_requestCondition.wakeAll();
}

void RecoveryEngine::cancelPreview()
{
    // Moving the ticket on makes a read in progress see a different ticket and stop without
    // answering; -1 drops an unserved request.
    m_previewTicket.fetch_add(1);
    m_pendingPreview.exchange(-1);
}

void RecoveryEngine::requestThumbnail(int id, uint ticket)
{
    m_thumbnailTicket.exchange(ticket);
    m_pendingThumbnail.exchange(requestWord(id, ticket));
    {
        QMutexLocker lock(&m_requestMutex);
        m_requestCondition.wakeAll();
    }
    // The wake reaches a scan blocked in its stop check. The queued call reaches an idle worker,
    // because processThumbnail then runs on this object's thread.
    QMetaObject::invokeMethod(this, &RecoveryEngine::processThumbnail, Qt::QueuedConnection);
}

void RecoveryEngine::cancelThumbnail()
{
    m_thumbnailTicket.fetch_add(1);
    m_pendingThumbnail.exchange(-1);
    QMetaObject::invokeMethod(this, &RecoveryEngine::processThumbnail, Qt::QueuedConnection);
}

void RecoveryEngine::acknowledgeBatch()
{
    QMutexLocker lock(&m_batchMutex);
    // The count never goes below zero; the wake lets a publisher waiting at four in flight
    // continue.
    if (m_batchesInFlight > 0)
        --m_batchesInFlight;
    m_batchCondition.wakeAll();
}

void RecoveryEngine::enableBatchFlowControl()
{
    QMutexLocker lock(&m_batchMutex);
    m_flowControl = true;
}

void RecoveryEngine::beginShutdown()
{
    m_abort.exchange(true);
    cancel();
    QMutexLocker lock(&m_batchMutex);
    m_released = true;
    m_batchCondition.wakeAll();
}

bool RecoveryEngine::IsStop()
{
    // Pending requests and pauses are handled inside checkpoint before the cancel flag is read.
    checkpoint();
    return m_cancel.load();
}

bool RecoveryEngine::Filter(void*)
{
    return false;
}

bool RecoveryEngine::IsPause()
{
    return false;
}

void RecoveryEngine::reset()
{
    m_resumeState.clear();
    emit resumeStateChanged(false, QString());

    m_thumbnailId = -1;
    m_thumbnailData.clear();
    m_pendingThumbnail.exchange(-1);

    // The scan object is deleted before the device it was made on. m_handles is cleared with it,
    // so no earlier file id resolves any more.
    KXRecovery::DeleteScanObject(m_scan);
    m_scan = nullptr;

    m_handles.clear();
    m_reported.clear();
    m_pending.clear();

    // Image devices are handed back to the device enumerator and released, owned devices are
    // released, and any other device only has its file cleared.
    if (m_device) {
        if (m_imageDevice) {
            if (IBDeviceEnum* devices = KXRecovery::GetDeviceEnum())
                devices->MoveDevice(m_device);
            m_device->Release();
        } else if (m_ownsDevice) {
            m_device->Release();
        } else {
            m_device->ClearFile();
        }
    }
    m_device = nullptr;
    m_ownsDevice = false;
}

}  // namespace recovery
