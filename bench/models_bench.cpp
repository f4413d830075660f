// models_bench: the result models (file model, its filtered and sorted view, the folder tree and its
// navigation order) at a scan's worth of files, wired as the workflow controller wires them.
//
//   models_bench [--rows N]      (default 1,000,000)
//
// Makes N found-file records in the engine service's batches of 256 and keeps them, as the engine
// keeps its catalogue; appends them batch by batch with the event loop turning in between (the folder
// tree's timer fires there), then the end-of-scan refresh of every file, select all, a filter by type,
// a search and a sort by size. Prints the time of each operation, the longest single call on the
// user-interface thread during the appends (goal: 16 ms, one frame), the models' memory per row (goal:
// at most 200 bytes) and the peak RSS. Last line:
//   rows=… longest_ui_call_ms=… sort_ms=… filter_ms=… search_ms=… model_bytes_per_row=… peak_rss_MiB=…
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "directory_model.h"
#include "directory_navigation.h"
#include "file_filter.h"
#include "file_model.h"
#include "scan_helpers.h"

namespace {

using recovery::FileBatch;
using recovery::RecoveredFile;

constexpr int kBatchSize = 256;

// Kilobytes of one /proc/self/status field (VmRSS, VmHWM).
double statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// Processor time of this thread: on a busy machine wall time also counts the time the thread waited
// for a processor, which says nothing about the models.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Measured {
    double wallMs = 0;
    double cpuMs = 0;
};

template <typename Fn> Measured measure(Fn&& fn)
{
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuMs();
    fn();
    return {double(clock.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart};
}

// Records shaped like a deep scan of a full disk: a few thousand folders up to five deep, photos,
// documents, music and archives with camera-style names, a fifth of them deleted.
std::vector<FileBatch> makeRecords(int rows)
{
    static const char* const kinds[][2] = {{"IMG_", "jpg"}, {"DSC", "JPG"},   {"Report ", "docx"}, {"scan", "pdf"},
                                           {"track", "mp3"}, {"clip", "mp4"}, {"backup", "zip"},   {"data", "bin"}};
    std::mt19937 random(7);
    std::vector<FileBatch> batches;
    FileBatch batch;
    batch.reserve(kBatchSize);
    const QString modified = QStringLiteral("2024-05-06 12:34");
    for (int id = 0; id < rows; ++id) {
        const auto& kind = kinds[random() % 8];
        RecoveredFile file;
        file.id = id;
        file.extension = QString::fromLatin1(kind[1]).toLower();
        file.name = QStringLiteral("%1%2.%3").arg(QLatin1String(kind[0])).arg(id, 6, 10, QLatin1Char('0')).arg(QLatin1String(kind[1]));
        const unsigned folder = random() % 4000;
        file.path = folder % 50 == 0 ? QStringLiteral("丢失路径")
                                     : QStringLiteral("Users/user%1/Documents/Folder %2/%3")
                                           .arg(folder % 7)
                                           .arg(folder % 300)
                                           .arg(folder);
        file.category = recovery::categoryFor(file.extension);
        file.modified = modified;
        file.bytes = quint64(random() % (64u << 20));
        file.deleted = random() % 5 == 0;
        batch.append(file);
        if (batch.size() == kBatchSize) {
            batches.push_back(batch);
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        batches.push_back(batch);
    return batches;
}

struct Timing {
    double totalMs = 0;
    double longestMs = 0;
    double longestCpuMs = 0;
    std::vector<double> callsMs;
    void add(const Measured& call)
    {
        totalMs += call.wallMs;
        longestMs = std::max(longestMs, call.wallMs);
        longestCpuMs = std::max(longestCpuMs, call.cpuMs);
        callsMs.push_back(call.wallMs);
    }
    // On a busy machine the longest call is often one preemption; the 99th percentile shows the rest.
    double percentile99()
    {
        if (callsMs.empty())
            return 0;
        std::sort(callsMs.begin(), callsMs.end());
        return callsMs[std::min(callsMs.size() - 1, callsMs.size() * 99 / 100)];
    }
    int over(double ms) const { return int(std::count_if(callsMs.begin(), callsMs.end(), [ms](double c) { return c > ms; })); }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rows = 1000000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--rows" && i + 1 < args.size())
            rows = args[++i].toInt();
    }
    if (rows <= 0) {
        std::fprintf(stderr, "usage: models_bench [--rows N]\n");
        return 2;
    }

    const std::vector<FileBatch> batches = makeRecords(rows);
    const double engineKiB = statusKiB("VmRSS");

    recovery::FileModel files;
    recovery::FileFilter results;
    recovery::DirectoryModel folders;
    recovery::DirectoryNavigation navigation(&folders);
    results.setSourceModel(&files);
    QObject::connect(&files, &recovery::FileModel::pathsChanged, &folders, &recovery::DirectoryModel::addPaths);
    QObject::connect(&files, &recovery::FileModel::modelReset, &folders, &recovery::DirectoryModel::clear);
    files.resetForCategories(recovery::fileCategories());

    // Appends as the scan delivers them; the event loop turns between batches (the folder tree's flush).
    Timing appends;
    Timing events;
    for (const FileBatch& batch : batches) {
        appends.add(measure([&] { files.append(batch); }));
        events.add(measure([] { QCoreApplication::processEvents(); }));
    }
    Timing flush;
    flush.add(measure([&] { folders.flush(); }));
    const double modelBytesPerRow = (statusKiB("VmRSS") - engineKiB) * 1024.0 / double(rows);
    const double longestUiCall = std::max({appends.longestMs, events.longestMs, flush.longestMs});
    const double longestUiCpu = std::max({appends.longestCpuMs, events.longestCpuMs, flush.longestCpuMs});
    std::printf("append: %d rows in %zu batches, %.0f ms total, %d folders\n", files.count(), batches.size(),
                appends.totalMs, folders.rowCount());
    std::printf("  append calls: longest %.2f ms (processor %.2f ms), 99th percentile %.2f ms, %d over 16 ms\n",
                appends.longestMs, appends.longestCpuMs, appends.percentile99(), appends.over(16));
    std::printf("  event passes (folder tree flushes): longest %.2f ms (processor %.2f ms), 99th percentile %.2f ms, "
                "%d over 16 ms\n",
                events.longestMs, events.longestCpuMs, events.percentile99(), events.over(16));

    Timing refresh;
    for (const FileBatch& batch : batches)
        refresh.add(measure([&] { files.refresh(batch); }));
    std::printf("refresh: %.0f ms total, longest batch %.2f ms\n", refresh.totalMs, refresh.longestMs);

    const Measured select = measure([&] { files.selectAll(true); });
    std::printf("select all: %.1f ms (processor %.1f ms), %d selected, %s\n", select.wallMs, select.cpuMs,
                files.selectedCount(), qPrintable(files.selectedSize()));
    const Measured group =
        measure([&] { files.selectGroup(QStringLiteral("path"), QStringLiteral("Users/user3"), false); });
    std::printf("deselect folder Users/user3: %.1f ms (processor %.1f ms), %d selected\n", group.wallMs, group.cpuMs,
                files.selectedCount());

    int shown = 0;
    const Measured filter = measure([&] {
        results.filter(QStringLiteral("category"), QStringLiteral("图片"));
        shown = results.count();
    });
    std::printf("filter by type: %.1f ms (processor %.1f ms), %d shown\n", filter.wallMs, filter.cpuMs, shown);
    const Measured search = measure([&] {
        results.search(QStringLiteral("dsc0012"));
        shown = results.count();
    });
    std::printf("search: %.1f ms (processor %.1f ms), %d shown\n", search.wallMs, search.cpuMs, shown);

    results.search(QString());
    results.filter(QString(), QString());
    (void)results.count();
    const Measured sort = measure([&] {
        results.sortBy(1, true);
        shown = results.count();
    });
    std::printf("sort by size: %.1f ms (processor %.1f ms), %d shown, first id %d\n", sort.wallMs, sort.cpuMs, shown,
                results.idAt(0));
    const Measured nameSort = measure([&] { results.sortBy(0, false); });
    std::printf("sort by name: %.1f ms (processor %.1f ms)\n", nameSort.wallMs, nameSort.cpuMs);
    const Measured sortedFilter = measure([&] {
        results.filter(QStringLiteral("category"), QStringLiteral("文档"));
        shown = results.count();
    });
    std::printf("filter by type under the name order: %.1f ms (processor %.1f ms), %d shown\n", sortedFilter.wallMs,
                sortedFilter.cpuMs, shown);

    std::printf("goals: longest UI call <= 16 ms, sort and filter < 1000 ms, model bytes per row <= 200\n");
    std::printf("longest UI call during appends in processor time: %.2f ms\n", longestUiCpu);
    std::printf("rows=%d longest_ui_call_ms=%.2f sort_ms=%.1f filter_ms=%.1f search_ms=%.1f model_bytes_per_row=%.1f "
                "peak_rss_MiB=%.1f\n",
                rows, longestUiCall, sort.wallMs, filter.wallMs, search.wallMs, modelBytesPerRow,
                statusKiB("VmHWM") / 1024.0);
    return 0;
}
