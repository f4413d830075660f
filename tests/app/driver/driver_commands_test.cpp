// The driver's commands against a small real scene: finding, reading, writing, calling and evaluating;
// file-dialog answers in order; a destroyed item's handle; and a table of hostile requests that must
// each get an error answer and change nothing.
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "driver_commands.h"
#include "probe.h"
#include "qt_wait.h"
#include "scripted_file_dialogs.h"

namespace {

using recovery::driver::DriverCommands;
using recovery::driver::ScriptedFileDialogs;

// The tests depend on these values. The box sits at (10,20) and is 100 by 50 with taps 0. The
// caption shows probe.label, which starts as "start". The loader is active while probe.count (3)
// stays below 10. "hidden" is invisible. "far" sits at content y 700 inside a Flickable that is
// 100 high at window y 10, so it starts out of view.
const char* const kScene = R"(
import QtQuick
Window {
    width: 320; height: 240; visible: true
    Rectangle {
        objectName: "box"; x: 10; y: 20; width: 100; height: 50
        property int taps: 0
        Accessible.name: "the box"
        MouseArea { anchors.fill: parent; onClicked: parent.taps += 1 }
    }
    Text { objectName: "caption"; y: 100; text: probe.label }
    Item { objectName: "hidden"; visible: false }
    TextInput { objectName: "input"; y: 150; width: 100; height: 20; focus: true }
    Loader { objectName: "loader"; active: probe.count < 10; sourceComponent: Item { objectName: "transient" } }
    Flickable {
        objectName: "scroller"; x: 150; y: 10; width: 100; height: 100; contentHeight: 1000; clip: true
        Rectangle { objectName: "far"; y: 700; width: 50; height: 40 }
    }
}
)";

// Each test gets a fresh probe, engine, scene, dialog queue and command set, so state set by one
// test never reaches another.
class DriverCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must be set before the scene loads so the context path "probe.child" reaches
        // nestedProbe. child is CONSTANT and is never re-notified.
        probe.nested = &nestedProbe;
        // The context property must exist before loadData, because the scene's bindings read
        // probe.label and probe.count as it loads.
        engine.rootContext()->setContextProperty(QStringLiteral("probe"), &probe);
        engine.loadData(kScene);
        // A failed ASSERT in SetUp ends the test before its body runs. The scene's single root
        // object is the Window.
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        // The lambda reads the fixture's window pointer each time it is called, not once here.
        // dialogs is owned by the fixture, and commands is declared after it, so commands is
        // destroyed first.
        commands = std::make_unique<DriverCommands>(&engine, [this] { return window; }, &dialogs);
    }

    // This overload sends raw bytes, the way a line arrives from outside. Malformed input reaches
    // the parser untouched.
    QJsonObject run(const QByteArray& line) { return commands->run(line); }
    // Compact JSON keeps the request on one line, with no newlines inside.
    QJsonObject run(const QJsonObject& request) { return run(QJsonDocument(request).toJson(QJsonDocument::Compact)); }
    // Zero matches and several matches both give -1, so callers cannot tell them apart. The
    // destroyed-item test relies on -1 once the item is gone.
    int handleOf(const QString& objectName)
    {
        const QJsonObject answer = run(QJsonObject{{"cmd", "find"}, {"objectName", objectName}});
        const QJsonArray items = answer.value("items").toArray();
        return items.size() == 1 ? items[0].toObject().value("handle").toInt() : -1;
    }

    // Members are destroyed in reverse order, so both probes outlive the engine whose context
    // still points at probe.
    Probe probe;
    Probe nestedProbe;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    ScriptedFileDialogs dialogs;
    std::unique_ptr<DriverCommands> commands;
};

// The id 7 sent in the request must come back in the answer.
TEST_F(DriverCommandsTest, FindsItemsByNameTypeTextAccessibleNameAndVisibility)
{
    QJsonObject answer = run(R"({"cmd":"find","objectName":"box","id":7})");
    ASSERT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    EXPECT_EQ(answer.value("id").toInt(), 7);
    ASSERT_EQ(answer.value("count").toInt(), 1);
    const QJsonObject box = answer.value("items").toArray()[0].toObject();
    EXPECT_EQ(box.value("x").toDouble(), 10);
    EXPECT_EQ(box.value("y").toDouble(), 20);
    EXPECT_EQ(box.value("width").toDouble(), 100);
    EXPECT_EQ(box.value("accessibleName").toString(), "the box");
    EXPECT_TRUE(box.contains("globalX"));

    // "start" is the caption's text from probe.label. textContains matches the substring "tar" of
    // it.
    EXPECT_EQ(run(R"({"cmd":"find","text":"start"})").value("count").toInt(), 1);
    EXPECT_EQ(run(R"({"cmd":"find","accessibleName":"the box"})").value("count").toInt(), 1);
    EXPECT_EQ(run(R"({"cmd":"find","textContains":"tar"})").value("count").toInt(), 1);
    // The type filter takes the C++ class name, not the QML type name.
    EXPECT_EQ(run(R"({"cmd":"find","type":"QQuickTextInput"})").value("count").toInt(), 1);
    // Every listed property must match, so only the box (taps 0, width 100) is found.
    EXPECT_EQ(run(R"({"cmd":"find","properties":{"taps":0,"width":100}})").value("count").toInt(), 1);
    // By default invisible items are left out. Setting visibleOnly to false on the next line
    // brings "hidden" back.
    EXPECT_EQ(run(R"({"cmd":"find","objectName":"hidden"})").value("count").toInt(), 0);
    EXPECT_EQ(run(R"({"cmd":"find","objectName":"hidden","visibleOnly":false})").value("count").toInt(), 1);
    // The same item keeps its handle.
    EXPECT_EQ(handleOf("box"), handleOf("box"));
}

TEST_F(DriverCommandsTest, ReadsWritesAndCallsContextObjectsAndItems)
{
    // Probe::count starts at 3.
    EXPECT_EQ(run(R"({"cmd":"property","context":"probe","name":"count"})").value("value").toInt(), 3);
    QJsonObject answer = run(R"({"cmd":"set","context":"probe","name":"label","value":"changed"})");
    ASSERT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    EXPECT_EQ(probe.label, "changed");
    // The scene follows, so the text can be found by its new value.
    EXPECT_EQ(run(R"({"cmd":"find","text":"changed"})").value("count").toInt(), 1);
    // A whole number written to a string property arrives converted.
    EXPECT_TRUE(run(R"({"cmd":"set","context":"probe","name":"label","value":12})").value("ok").toBool());
    // The number 12 is written into a QString property and reads back as "12".
    EXPECT_EQ(probe.label, "12");

    // twice(21) returns 42 and records "twice".
    EXPECT_EQ(run(R"({"cmd":"invoke","context":"probe","method":"twice","args":[21]})").value("value").toInt(), 42);
    // note("hi", true) records "hi!". calls therefore holds both entries, in call order.
    EXPECT_TRUE(run(R"({"cmd":"invoke","context":"probe","method":"note","args":["hi",true]})").value("ok").toBool());
    EXPECT_EQ(probe.calls, (QStringList{"twice", "hi!"}));
    // echo wraps its argument in a map under "value", and the answer's own "value" is that map. So
    // the array [1,2] sits at value.value.a.
    answer = run(R"({"cmd":"invoke","context":"probe","method":"echo","args":[{"a":[1,2]}]})");
    EXPECT_EQ(answer.value("value").toObject().value("value").toObject().value("a").toArray().size(), 2);
    // The dotted context path goes through Probe::child to nestedProbe.
    EXPECT_TRUE(run(R"({"cmd":"set","context":"probe.child","name":"count","value":9})").value("ok").toBool());
    EXPECT_EQ(nestedProbe.count, 9);

    // Without a handle the expression sees the context property: 3 * 10 = 30.
    EXPECT_EQ(run(R"({"cmd":"eval","expr":"probe.count * 10"})").value("value").toInt(), 30);
    const int box = handleOf("box");
    // With a handle the expression runs in the box's scope: width 100 + taps 0 = 100.
    EXPECT_EQ(run(QJsonObject{{"cmd", "eval"}, {"expr", "width + taps"}, {"handle", box}}).value("value").toInt(), 100);
    EXPECT_EQ(run(QJsonObject{{"cmd", "property"}, {"handle", box}, {"name", "width"}}).value("value").toInt(), 100);
    // The answer for "geometry" is an object holding the item's y and the same handle.
    const QJsonObject geometry = run(QJsonObject{{"cmd", "property"}, {"handle", box}, {"name", "geometry"}}).value("value").toObject();
    EXPECT_EQ(geometry.value("y").toDouble(), 20);
    EXPECT_EQ(geometry.value("handle").toInt(), box);
}

TEST_F(DriverCommandsTest, ClickTypeResizeGrabAndTheWindow)
{
    const int box = handleOf("box");
    // The click lands on the box's MouseArea, whose onClicked raises taps from 0 to 1.
    ASSERT_TRUE(run(QJsonObject{{"cmd", "click"}, {"handle", box}}).value("ok").toBool());
    EXPECT_EQ(run(QJsonObject{{"cmd", "property"}, {"handle", box}, {"name", "taps"}}).value("value").toInt(), 1);

    // The window is activated and the input clicked first, so that typed text lands in the
    // TextInput.
    window->requestActivate();
    const int input = handleOf("input");
    run(QJsonObject{{"cmd", "click"}, {"handle", input}});
    // The last character is outside ASCII, and the input's text must read back all three
    // characters.
    ASSERT_TRUE(run(R"({"cmd":"type","text":"ab中"})").value("ok").toBool());
    EXPECT_EQ(run(QJsonObject{{"cmd", "property"}, {"handle", input}, {"name", "text"}}).value("value").toString(), "ab中");

    QJsonObject answer = run(R"({"cmd":"resize","width":300,"height":200})");
    EXPECT_EQ(answer.value("width").toInt(), 300);
    QTemporaryDir folder;
    const QString path = folder.filePath("shot.png");
    // QTemporaryDir deletes the folder and the screenshot when the test ends.
    answer = run(QJsonObject{{"cmd", "grab"}, {"path", path}});
    ASSERT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    EXPECT_TRUE(QImage(path).width() > 0);
}

// Worked numbers: far's window y is 10 + 700 - contentY. Its bottom meets the view's bottom (110)
// when that y is 70, which means contentY is 640. The answer's y and height are in window
// coordinates.
TEST_F(DriverCommandsTest, RevealScrollsAnItemIntoItsScrollingAncestor)
{
    const int far = handleOf("far");
    const QJsonObject answer = run(QJsonObject{{"cmd", "reveal"}, {"handle", far}});
    ASSERT_TRUE(answer.value("ok").toBool()) << answer.value("error").toString().toStdString();
    const QJsonObject item = answer.value("item").toObject();
    // Scrolled just far enough: the item's bottom meets the view's (10 + 100).
    EXPECT_EQ(item.value("y").toDouble() + item.value("height").toDouble(), 110);
    // Already in view: nothing moves.
    EXPECT_EQ(run(QJsonObject{{"cmd", "reveal"}, {"handle", far}}).value("item").toObject().value("y").toDouble(),
              item.value("y").toDouble());
}

// Three answers are queued for four dialog calls, and they are used strictly first in, first out:
// a path, a cancel, then a URL. The fourth call finds the queue empty and gets an empty URL, just
// as the cancel did.
TEST_F(DriverCommandsTest, DialogAnswersComeInQueueOrderAndAnEmptyQueueCancels)
{
    EXPECT_EQ(run(R"({"cmd":"queueDialogAnswer","path":"/tmp/a.img"})").value("pending").toInt(), 1);
    EXPECT_TRUE(run(R"({"cmd":"queueDialogAnswer","cancel":true})").value("ok").toBool());
    EXPECT_TRUE(run(R"({"cmd":"queueDialogAnswer","url":"file:///tmp/dest"})").value("ok").toBool());
    EXPECT_EQ(dialogs.openFile("open", {}, {}), QUrl::fromLocalFile("/tmp/a.img"));
    EXPECT_EQ(dialogs.saveFile("save", {}, {}), QUrl());
    EXPECT_EQ(dialogs.existingDirectory("folder", {}), QUrl::fromLocalFile("/tmp/dest"));
    EXPECT_EQ(dialogs.existingDirectory("again", {}), QUrl());
    // Every dialog call is recorded, the unanswered one included, so there are four entries and
    // the last one's answer is empty.
    const QJsonArray requests = run(R"({"cmd":"dialogRequests"})").value("requests").toArray();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].toObject().value("kind").toString(), "openFile");
    EXPECT_EQ(requests[2].toObject().value("caption").toString(), "folder");
    EXPECT_EQ(requests[3].toObject().value("answer").toString(), "");
}

TEST_F(DriverCommandsTest, ADestroyedItemsHandleAnswersGone)
{
    // "transient" exists only while the loader is active, which holds while probe.count (3) is
    // below 10.
    const int transient = handleOf("transient");
    ASSERT_GT(transient, 0);
    // Assigning the field directly skips the property system, so countChanged is emitted by hand
    // to make the loader's binding re-evaluate.
    probe.count = 20;
    emit probe.countChanged();
    // The loop waits until find no longer returns exactly one item.
    ASSERT_TRUE(korvel::test::waitUntil([&] { return handleOf("transient") < 0; }, 10000));
    // Flushing deferred deletes destroys the object for real, so the old handle points at nothing
    // rather than at a hidden item.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the loader's deleteLater
    const QJsonObject answer = run(QJsonObject{{"cmd", "property"}, {"handle", transient}, {"name", "width"}});
    EXPECT_FALSE(answer.value("ok").toBool());
    EXPECT_TRUE(answer.value("error").toString().startsWith("gone")) << answer.value("error").toString().toStdString();
}

TEST_F(DriverCommandsTest, HostileRequestsGetAnErrorAndChangeNothing)
{
    const int box = handleOf("box");
    // The input nests 100000 arrays deep.
    QByteArray deep(100000, '[');
    deep += QByteArray(100000, ']');
    // 1e300 is far outside the int range.
    const QByteArray bigLimit = R"({"cmd":"find","limit":1e300})";
    // Each line must get an error. The NUL line is built with an explicit length of 15 so the byte
    // after "find" stays inside it. Other lines test a property path used as a context
    // ("probe.count"), a signal called as a method, bytes that are not UTF-8, and wrong argument
    // counts and types.
    const std::vector<QByteArray> lines = {
        "", "not json", "[]", "3", "null", "\"find\"", deep, QByteArray("{\"cmd\":\"find\"\0}", 15),
        QByteArray("{\"cmd\":\"\xff\xfe\"}"), R"({"cmd":3})", R"({"cmd":null})", R"({"cmd":"nope"})",
        R"({"cmd":"FIND"})", R"({"cmd":"find","limit":"x"})", bigLimit, R"({"cmd":"find","limit":-1})",
        R"({"cmd":"find","limit":2.5})", R"({"cmd":"find","objectName":7})", R"({"cmd":"find","properties":[1]})",
        R"({"cmd":"find","within":123456})", R"({"cmd":"find","visibleOnly":"yes"})",
        R"({"cmd":"property"})", R"({"cmd":"property","handle":99999,"name":"x"})",
        R"({"cmd":"property","handle":1.5,"name":"x"})", R"({"cmd":"property","handle":-3,"name":"x"})",
        R"({"cmd":"property","context":"","name":"count"})", R"({"cmd":"property","context":"....","name":"count"})",
        R"({"cmd":"property","context":"probe.count","name":"count"})", R"({"cmd":"property","context":"probe.nothing","name":"x"})",
        R"({"cmd":"property","context":"probe","name":"nothing"})", R"({"cmd":"property","context":"probe"})",
        R"({"cmd":"property","context":["probe"],"name":"count"})",
        R"({"cmd":"set","context":"probe","name":"readOnly","value":"x"})", R"({"cmd":"set","context":"probe","name":"count"})",
        R"({"cmd":"set","context":"probe","name":"count","value":{"a":1}})",
        R"({"cmd":"set","context":"probe","name":"count","value":"not a number"})",
        R"({"cmd":"invoke","context":"probe","method":"twice"})", R"({"cmd":"invoke","context":"probe","method":"twice","args":{}})",
        R"({"cmd":"invoke","context":"probe","method":"twice","args":[1,2]})",
        R"({"cmd":"invoke","context":"probe","method":"twice","args":[[1]]})",
        R"({"cmd":"invoke","context":"probe","method":"twice","args":[1,2,3,4,5,6,7,8,9,10,11]})",
        R"({"cmd":"invoke","context":"probe","method":"deleteLater","args":[]})",
        R"({"cmd":"invoke","context":"probe","method":"countChanged","args":[]})",
        R"({"cmd":"eval"})", R"j({"cmd":"eval","expr":"throw new Error('x')"})j", R"({"cmd":"eval","expr":"probe.count ="})",
        R"({"cmd":"eval","expr":"nosuchname.x"})", R"({"cmd":"eval","expr":"1","handle":424242})",
        R"({"cmd":"click"})", R"({"cmd":"click","context":"probe"})", R"({"cmd":"reveal","context":"probe"})", R"({"cmd":"click","handle":1,"x":"left"})",
        R"({"cmd":"type"})", R"({"cmd":"type","text":5})", R"({"cmd":"key","key":"F13"})",
        R"({"cmd":"grab"})", R"({"cmd":"grab","path":""})", R"({"cmd":"grab","path":"/nonexistent/folder/x.png"})",
        R"({"cmd":"resize","width":0,"height":10})", R"({"cmd":"resize","width":100000,"height":10})",
        R"({"cmd":"resize","width":100})", R"({"cmd":"queueDialogAnswer"})",
        R"({"cmd":"queueDialogAnswer","path":"/a","cancel":true})", R"({"cmd":"queueDialogAnswer","cancel":"yes"})",
        R"({"cmd":"queueDialogAnswer","url":"http://[::1"})",
    };
    // The window size is saved so the test can prove that no rejected resize took effect.
    const QSize size = window->size();
    for (const QByteArray& line : lines) {
        // Only the first 120 bytes are traced, because the nesting line alone is 200000 bytes.
        SCOPED_TRACE(line.left(120).toStdString());
        const QJsonObject answer = run(line);
        // A missing "ok" also reads false, so the next check requires a non-empty error as well.
        EXPECT_FALSE(answer.value("ok").toBool());
        EXPECT_FALSE(answer.value("error").toString().isEmpty());
    }
    // "deleteLater" is no invokable method: the probe still answers.
    EXPECT_EQ(probe.count, 3);
    // After all the lines: the label is unchanged, twice was never called, no dialog answer was
    // queued, no quit was asked for, and the box was never clicked.
    EXPECT_EQ(probe.label, "start");
    EXPECT_TRUE(probe.calls.isEmpty());
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(dialogs.pending(), 0);
    EXPECT_FALSE(commands->quitRequested());
    EXPECT_EQ(run(QJsonObject{{"cmd", "property"}, {"handle", box}, {"name", "taps"}}).value("value").toInt(), 0);
}

}  // namespace
