// Thumbnails per second through the thumbnail service, as the results page drives it: COUNT files
// (the sample files of FOLDER, cycled) are all on screen; the service reads each in turn and the
// engine service's answer comes from memory at once, so the figure is decoding and rendering alone.
//   usage: thumbnail_bench FOLDER [COUNT]      (default 1000)
// Prints per kind: files, thumbnails made, failures; then total thumbnails/s and peak RSS.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMap>

#include <sys/resource.h>

#include <cstdio>

#include "file_model.h"
#include "preview_session.h"
#include "scan_helpers.h"
#include "thumbnail_service.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    recovery::PreviewSession::useMediaBackend();
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(128);
    if (argc < 2) {
        std::fprintf(stderr, "usage: thumbnail_bench FOLDER [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;
    QList<QPair<QString, QByteArray>> samples;
    for (const QFileInfo& info : QDir(QString::fromLocal8Bit(argv[1])).entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            samples.append({info.suffix().toLower(), file.readAll()});
    }
    if (samples.isEmpty() || count <= 0) {
        std::fprintf(stderr, "no sample files in %s\n", argv[1]);
        return 2;
    }

    recovery::FileModel files;
    recovery::FileBatch batch;
    for (int id = 0; id < count; ++id) {
        recovery::RecoveredFile file;
        file.id = id;
        file.extension = samples[id % samples.size()].first;
        file.name = QStringLiteral("file%1.").arg(id) + file.extension;
        file.path = QStringLiteral("bench");
        file.category = recovery::categoryFor(file.extension);
        file.bytes = quint64(samples[id % samples.size()].second.size());
        batch.append(file);
    }
    files.append(batch);

    recovery::ThumbnailService service(files);
    service.setKickDelay(0);
    QObject::connect(&service, &recovery::ThumbnailService::readRequested, &service, [&](int id, uint ticket) {
        const auto& sample = samples[id % samples.size()];
        QMetaObject::invokeMethod(
            &service, [&service, id, ticket, sample] { service.accept(id, ticket, sample.second, sample.first, {}); },
            Qt::QueuedConnection);
    });
    // Every file is on screen; the cache limit would evict older results, so each item watches only
    // until its file is done and then lets go, like a scrolling grid.
    std::vector<std::unique_ptr<QObject>> items;
    for (int id = 0; id < count; ++id) {
        items.push_back(std::make_unique<QObject>());
        service.watch(items.back().get(), id, true);
    }
    QMap<QString, QPair<int, int>> byKind;  // kind -> made, failed
    int done = 0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&files, &QAbstractItemModel::dataChanged, &service, [&](const QModelIndex& first) {
        const int id = files.idAt(first.row());
        if (!service.cache().contains(id))
            return;
        const bool made = !service.cache().value(id).url.isEmpty();
        auto& figures = byKind[recovery::previewKind(samples[id % samples.size()].first)];
        (made ? figures.first : figures.second)++;
        service.watch(items[size_t(id)].get(), id, false);
        if (++done == count)
            QCoreApplication::quit();
    });
    // Failures write no row change (the thumbnail stays empty), so poll for them too.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (int id = 0; id < count; ++id) {
            if (items[size_t(id)] && service.cache().contains(id) && service.cache().value(id).url.isEmpty()) {
                auto& figures = byKind[recovery::previewKind(samples[id % samples.size()].first)];
                figures.second++;
                service.watch(items[size_t(id)].get(), id, false);
                items[size_t(id)].reset();
                if (++done == count)
                    QCoreApplication::quit();
            }
        }
    });
    poll.start(50);
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;
    for (auto it = byKind.begin(); it != byKind.end(); ++it)
        std::printf("%-8s made=%d failed=%d\n", qPrintable(it.key()), it.value().first, it.value().second);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("files=%d seconds=%.2f thumbnails_per_s=%.1f peak_rss_MiB=%.1f\n", count, seconds, count / seconds,
                usage.ru_maxrss / 1024.0);
    return 0;
}
