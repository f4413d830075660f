// results_frames: how smoothly the results views draw with a scan's worth of files. The window shows
// the results toolbar, the thumbnail grid and the details list (the module's own documents) on a page
// that lays them out as the results page does, on the software renderer, with the real workflow
// controller's models behind them and a turning scan emblem that keeps frames coming.
//
//   results_frames [--files N] [--batches-per-frame B] [--scroll-frames F] [--whole-page]
//                  (defaults 1,000,000 files, 1 batch of 256 per frame, 1500 frames end to end)
//
// Phases, one after the other, each timed frame by frame (the wall time between two presented frames,
// and the user-interface thread's processor time in it, which the other processes on a busy machine do
// not inflate):
//   append        batches of 256 files go into the file model, B per frame, until N are in, grid shown
//   grid-jump     the grid scrolls from the first row to the last in F equal steps, one per frame (as
//                 when the scroll bar is dragged: every frame shows new cards)
//   grid-glide    the grid scrolls 40 pixels a frame for 600 frames from the middle (a quick flick)
//   details-jump, details-glide  the same for the details list
//   search        the search field gets a text as a user types it; frames until the view is rebuilt
//   after-search  the grid scrolls end to end through the search result
// With --whole-page the window shows the whole results page (tree panel, header, status line, the
// other regions) in place of the views alone. Prints one line per phase and the peak RSS. Goals to read the figures against (not asserted): no
// frame over 16 ms at 100,000 files, over 33 ms at 1,000,000.
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "appearance.h"
#include "contrast_icon_provider.h"
#include "file_model.h"
#include "language_manager.h"
#include "preview_session.h"
#include "recovery_controller.h"
#include "scan_helpers.h"

namespace {

constexpr int kBatchSize = 256;
constexpr int kGlideFrames = 600;

// The regions as the results page places them: toolbar over the panel, tree and quick-info columns
// left empty at their widths, and the scan emblem's turning ring so that the window keeps drawing.
const char* kScene = R"QML(
import QtQuick
import QtQuick.Layouts
import Korvel.Recovery

Window {
    width: 1366
    height: 768
    visible: true
    color: Theme.paper

    PageScroll {
        id: page
        objectName: "page"
        anchors.fill: parent
        property int viewMode: 0
        property real zoom: 1
        contentHeight: body.height
        function showFile(id) { recovery.focusFile(id); zoom = 1 }
        function inViewport(item, viewport, scrollOffset) {
            void page.contentItem.contentY
            void scrollOffset
            if (!item || !viewport || item.height <= 0)
                return false
            const y = item.mapToItem(viewport, 0, 0).y
            if (y + item.height <= 0 || y >= viewport.height)
                return false
            const pageY = item.mapToItem(page, 0, 0).y
            return pageY + item.height > 0 && pageY < page.height
        }

        ColumnLayout {
            id: body
            x: 22
            width: page.availableWidth - 44
            height: page.availableHeight
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 88
                radius: 6
                border.color: Theme.line
                Rectangle {
                    x: 14; y: 17; width: 54; height: 54; radius: 27; color: "transparent"
                    border.width: 3; border.color: Theme.teal
                    Rectangle { width: 10; height: 10; radius: 5; color: Theme.teal }
                    RotationAnimation on rotation { from: 0; to: 360; duration: 1500; loops: Animation.Infinite }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 12
                Item { Layout.preferredWidth: 210; Layout.fillHeight: true }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 0
                    spacing: 9
                    ResultToolbar { page: page; Layout.fillWidth: true }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumHeight: 320
                        radius: 5
                        border.color: Theme.line
                        ResultGridView { objectName: "gridView"; page: page; anchors.fill: parent }
                        ResultDetailsView { objectName: "detailsView"; page: page; anchors.fill: parent }
                    }
                    Item { Layout.fillWidth: true; Layout.preferredHeight: 20 }
                }
                Item { Layout.preferredWidth: 220; Layout.fillHeight: true }
            }
        }
    }
}
)QML";

// The whole results page instead: tree panel, header, status line and the other regions as well.
const char* kWholePage = R"QML(
import QtQuick
import Korvel.Recovery

Window {
    width: 1366
    height: 768
    visible: true
    color: Theme.paper
    ResultsPage { objectName: "page"; anchors.fill: parent }
}
)QML";

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Files as a scan finds them: a spread of folders, types and sizes, names that a search can narrow.
recovery::FileBatch makeBatch(int firstId, int count)
{
    static const char* const extensions[] = {"jpg", "png", "mp4", "docx", "pdf", "mp3", "zip", "txt", "dat", "mov"};
    recovery::FileBatch batch;
    batch.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        recovery::RecoveredFile file;
        file.id = id;
        file.extension = QString::fromLatin1(extensions[id % 10]);
        file.name = QStringLiteral("file_%1.%2").arg(id, 7, 10, QLatin1Char('0')).arg(file.extension);
        file.path = QStringLiteral("Volume/Folder%1/Sub%2").arg(id % 97).arg(id % 13);
        file.category = recovery::categoryFor(file.extension);
        file.bytes = quint64(id) * 7919u % 50'000'000u;
        file.deleted = id % 3 == 0;
        batch.append(file);
    }
    return batch;
}

struct Phase {
    const char* name;
    std::vector<double> wallMs;
    std::vector<double> cpuMs;
};

void printPhase(const Phase& phase, int files)
{
    if (phase.wallMs.empty()) {
        std::printf("%-15s files=%d frames=0\n", phase.name, files);
        return;
    }
    auto stats = [](std::vector<double> v, double& median, double& p99, double& max) {
        std::sort(v.begin(), v.end());
        median = v[v.size() / 2];
        p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
        max = v.back();
    };
    double wMed, wP99, wMax, cMed, cP99, cMax;
    stats(phase.wallMs, wMed, wP99, wMax);
    stats(phase.cpuMs, cMed, cP99, cMax);
    const auto over = [&](double limit) {
        return std::count_if(phase.cpuMs.begin(), phase.cpuMs.end(), [&](double v) { return v > limit; });
    };
    const auto slowest = std::max_element(phase.cpuMs.begin(), phase.cpuMs.end()) - phase.cpuMs.begin();
    std::printf("%-15s files=%d frames=%zu wall_ms median=%.2f p99=%.2f max=%.2f  ui_cpu_ms median=%.2f p99=%.2f "
                "max=%.2f (frame %ld)  cpu_over_16ms=%ld cpu_over_33ms=%ld\n",
                phase.name, files, phase.wallMs.size(), wMed, wP99, wMax, cMed, cP99, cMax, long(slowest),
                long(over(16)), long(over(33)));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Frames are asked for as soon as the last one is out, so a frame's time is its own work.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QTemporaryDir home;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.path().toLocal8Bit());
    recovery::PreviewSession::useMediaBackend();

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
    QCommandLineParser parser;
    QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("files to feed"), QStringLiteral("N"),
                                   QStringLiteral("1000000"));
    QCommandLineOption batchesOption(QStringLiteral("batches-per-frame"), QStringLiteral("batches per frame"),
                                     QStringLiteral("B"), QStringLiteral("1"));
    QCommandLineOption wholePageOption(QStringLiteral("whole-page"),
                                       QStringLiteral("show the whole results page, not only the views"));
    QCommandLineOption scrollOption(QStringLiteral("scroll-frames"), QStringLiteral("frames end to end"),
                                    QStringLiteral("F"), QStringLiteral("1500"));
    parser.addOptions({filesOption, batchesOption, scrollOption, wholePageOption});
    parser.addHelpOption();
    parser.process(app);
    const int files = std::max(1, parser.value(filesOption).toInt());
    const int batchesPerFrame = std::max(1, parser.value(batchesOption).toInt());
    const int scrollFrames = std::max(10, parser.value(scrollOption).toInt());

    recovery::LanguageManager languages(nullptr, QStringLiteral("en_US"));
    recovery::Appearance appearance;
    recovery::RecoveryController controller;
    controller.setProperty("page", 3);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("contrast-icons"), new recovery::ContrastIconProvider);
    languages.attachEngine(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("appearance"), &appearance);
    engine.rootContext()->setContextProperty(QStringLiteral("i18n"), &languages);
    engine.rootContext()->setContextProperty(QStringLiteral("recovery"), &controller);

    QQmlComponent component(&engine);
    component.setData(parser.isSet(wholePageOption) ? kWholePage : kScene, QUrl(QStringLiteral("qrc:/bench/results_frames.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "scene failed: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* page = window->findChild<QObject*>(QStringLiteral("page"));
    auto* toolbar = window->findChild<QObject*>(QStringLiteral("resultToolbar"));
    auto* grid = window->findChild<QQuickItem*>(QStringLiteral("thumbnailGrid"));
    auto* list = window->findChild<QQuickItem*>(QStringLiteral("detailsList"));
    if (!page || !toolbar || !grid || !list) {
        std::fprintf(stderr, "scene lacks its regions\n");
        return 1;
    }
    auto* fileSearch = toolbar->property("fileSearch").value<QObject*>();
    auto* results = controller.property("results").value<QObject*>();

    std::vector<Phase> phases;
    for (const char* name : {"append", "grid-jump", "grid-glide", "details-jump", "details-glide", "search",
                             "after-search"})
        phases.push_back(Phase{name, {}, {}});
    size_t current = 0;
    int appended = 0;
    int step = 0;
    int searchFrames = 0;
    bool searched = false;
    bool warmed = false;
    QElapsedTimer wall;
    double lastWall = 0;
    double lastCpu = 0;

    auto contentSpan = [](QQuickItem* view) {
        return std::max(0.0, view->property("contentHeight").toDouble() - view->height());
    };
    // A steady flick from the middle: 40 pixels a frame, the speed of a quick wheel or drag.
    auto glide = [&](QQuickItem* view) {
        const double span = contentSpan(view);
        view->setProperty("contentY", std::min(span, span / 2 + 40.0 * step));
        return ++step > kGlideFrames;
    };
    auto scroll = [&](QQuickItem* view) {
        const double span = contentSpan(view);
        view->setProperty("contentY", span * double(step) / double(scrollFrames));
        return ++step > scrollFrames;
    };

    // One action per presented frame; the time until the next frame is the frame's cost.
    std::function<void()> act = [&] {
        switch (current) {
        case 0:
            for (int b = 0; b < batchesPerFrame && appended < files; ++b) {
                const int count = std::min(kBatchSize, files - appended);
                controller.filesModel()->append(makeBatch(appended + 1, count));
                appended += count;
            }
            if (appended >= files)
                ++current, step = 0;
            break;
        case 1:
            if (scroll(grid))
                ++current, step = 0;
            break;
        case 2:
            if (glide(grid)) {
                page->setProperty("viewMode", 1);
                ++current, step = 0;
            }
            break;
        case 3:
            if (scroll(list))
                ++current, step = 0;
            break;
        case 4:
            if (glide(list)) {
                page->setProperty("viewMode", 0);
                ++current, step = 0;
            }
            break;
        case 5:
            // Typed as a user types: the field's debounce then runs the search on the full list.
            if (searchFrames == 0) {
                fileSearch->setProperty("text", QStringLiteral("_00001"));
                QMetaObject::invokeMethod(fileSearch, "textEdited");
            }
            // The phase ends one frame after the search ran, so that frame counts here.
            if (searched)
                ++current, step = 0;
            searched = ++searchFrames > 1 && results->property("query").toString() == QStringLiteral("_00001");
            break;
        case 6:
            if (scroll(grid))
                ++current;
            break;
        default:
            break;
        }
    };

    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double now = double(wall.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMs();
        if (!warmed) {
            warmed = true;
        } else if (current < phases.size()) {
            phases[current].wallMs.push_back(now - lastWall);
            phases[current].cpuMs.push_back(cpu - lastCpu);
        }
        lastWall = now;
        lastCpu = cpu;
        if (current >= phases.size()) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return;
        }
        const size_t before = current;
        QTimer::singleShot(0, window, [&, before] {
            act();
            if (current != before)
                printPhase(phases[before], appended);
            window->update();
        });
    });
    wall.start();
    window->update();
    app.exec();
    std::printf("peak_rss_MiB=%.1f files=%d grid_columns_width=%.0f\n", peakRssMiB(), appended, grid->width());
    return 0;
}
