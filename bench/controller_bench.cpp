// controller_bench: a scan that finds N files (1,000,000 by default), made by a synthetic scanner in
// the real engine service, driven through recovery::RecoveryController exactly as the application does:
// batches into the file model, the filtered view and the folder tree, acknowledged one by one.
//
//   controller_bench [N]
//
// Prints on standard error: files per second until the last file is in the model, the whole scan
// including the end-of-scan refresh pass, the longest stall of the user-interface thread (the largest
// gap between two ticks of a 1 ms timer, less the tick), and peak RSS. Nothing is asserted.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>

#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"
#include "preview_session.h"
#include "recovery_controller.h"
#include "recovery_engine.h"

namespace {

long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Lays `count` records of 4 KiB end to end over the device, spread over 1,000 folders, with a stop
// check every 4096 records and a progress report every 65,536.
class RecordScan final : public IBScan {
public:
    RecordScan(IBDevice* device, BICallback* callback, u64 count) : m_device(device), m_callback(callback), m_count(count) {}
    bool Scan() override
    {
        auto* kx = dynamic_cast<KXDevice*>(m_device);
        BFileManager* manager = kx ? kx->GetFileManager() : nullptr;
        if (!manager)
            return false;
        manager->SetCallback(m_callback);
        manager->InitTree();
        manager->ReserveFastNodes(m_count + kFolders);
        for (u64 f = 0; f < kFolders; ++f) {
            BFileInfor* folder = BFileInfor::MakeFileInfor();
            folder->m_Name = BString(reinterpret_cast<const char16_t*>(QStringLiteral("folder%1").arg(f).utf16()));
            folder->m_ID = kFolderBase + f;
            folder->m_ParentID = manager->GetRootID();
            folder->m_Attributes = BFA_DIRECTORY;
            manager->AddFileFast(folder);
        }
        const u64 deviceSectors = m_device->GetSize() / 512;
        for (u64 i = 0; i < m_count; ++i) {
            if (i % 4096 == 0 && m_callback->IsStop())
                return true;
            BFileInfor* record = BFileInfor::MakeFileInfor();
            const QString name = QStringLiteral("photo%1.jpg").arg(i);
            record->m_Name = BString(reinterpret_cast<const char16_t*>(name.utf16()));
            record->m_ID = i + 1;
            record->m_ParentID = kFolderBase + i % kFolders;
            record->m_Size = 4096;
            record->m_Attributes = BFA_FILE;
            record->m_RunList = KXRunList::MakeNormalRun((i * 8) % (deviceSectors - 8), 8);
            manager->AddFileFast(record);
            if (i % 65536 == 0) {
                BScanProgress progress{i, m_count, PHASE_SCAN};
                m_callback->Callback(m_device, CALLBACK_PROGRESS, &progress);
            }
        }
        return true;
    }
    void Release() override { delete this; }
    bool Save(IBFile*) override { return false; }

private:
    static constexpr u64 kFolders = 1000;
    static constexpr u64 kFolderBase = 0x100000000ull;
    IBDevice* m_device;
    BICallback* m_callback;
    u64 m_count;
};

class SyntheticEngine final : public recovery::RecoveryEngine {
public:
    explicit SyntheticEngine(u64 count) : m_count(count) {}

protected:
    IBScan* createScanObject(IBDevice* device, BScanType) override { return new RecordScan(device, this, m_count); }

private:
    u64 m_count;
};

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;  // the controller writes its history into the settings
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    recovery::PreviewSession::useMediaBackend();
    QGuiApplication app(argc, argv);
    const u64 count = argc > 1 ? QByteArray(argv[1]).toULongLong() : 1'000'000;

    const QString image = home.filePath(QStringLiteral("synthetic.img"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(64 << 20))
        return 1;
    file.close();

    recovery::RecoveryController controller(new SyntheticEngine(count), nullptr);
    if (!controller.setImage(QUrl::fromLocalFile(image)))
        return 1;

    QElapsedTimer clock;
    qint64 lastTick = 0, longestGap = 0, longestAt = 0, allInModelNs = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestAt = now;
        }
        lastTick = now;
    });
    QObject::connect(controller.filesModel(), &recovery::FileModel::countChanged, [&] {
        if (!allInModelNs && u64(controller.filesModel()->count()) >= count)
            allInModelNs = clock.nsecsElapsed();
    });
    bool done = false;
    QObject::connect(&controller, &recovery::RecoveryController::taskFinished, [&] {
        done = true;
        app.quit();
    });
    clock.start();
    ticker.start();
    controller.startScan();
    if (!done)
        app.exec();
    const double total = double(clock.nsecsElapsed()) / 1e9;
    const double intake = double(allInModelNs ? allInModelNs : clock.nsecsElapsed()) / 1e9;
    const int found = controller.filesModel()->count();
    std::fprintf(stderr,
                 "files\t%llu\nfound in model\t%d\nfolders in tree\t%d\nscan state\t%s\n"
                 "seconds to last file in model\t%.3f\nfiles/s into models\t%.0f\n"
                 "seconds incl. refresh pass\t%.3f\nfiles/s incl. refresh\t%.0f\n"
                 "longest UI-thread stall ms\t%.1f\nit ended at second\t%.3f\npeak RSS MiB\t%ld\n",
                 (unsigned long long)count, found, controller.navigationModel()->rowCount(),
                 qPrintable(controller.state()), intake, double(found) / intake, total, double(found) / total,
                 std::max<qint64>(0, longestGap - 1'000'000) / 1e6, double(longestAt) / 1e9, peakRssMiB());
    return 0;
}
