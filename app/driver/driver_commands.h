// The commands of the test driver, one JSON object per line in, one JSON object per line out.
//
// Every request is {"cmd": NAME, "id": ANY?, ...}; every answer repeats "id" and carries "ok" and either
// the command's results or "error". A request that is not JSON, not an object, names no known command or
// gives a field of the wrong type gets an error answer and changes nothing. Items are addressed by the
// handles that "find" hands out (a destroyed item's handle answers "gone"), context objects by a dotted
// path from a context property ("recovery.files").
//
//   hello                                    -> pid, window title
//   find {objectName?, type?, text?, textContains?, accessibleName?, properties?, within?, visibleOnly?,
//         limit?}
//                                            -> items [{handle, className, objectName, visible, enabled,
//                                               x, y, width, height (scene), globalX, globalY (centre)}]
//   property {handle|context, name}          -> value ("geometry" of an item: as find describes it)
//   set {handle|context, name, value}        -> value read back
//   invoke {handle|context, method, args[]}  -> value (null for void methods)
//   eval {expr, handle?}                     -> value of a QML expression in the root context (scope:
//                                               the item of handle)
//   click {handle, x?, y?}                   -> a synthesised left click at the item's point (default:
//                                               its centre); real input goes through the client's XTest
//   reveal {handle}                          -> scrolls the item's scrolling ancestors until it shows
//   type {text} / key {key}                  -> key events to the window's focused item
//   grab {path}                              -> the window's picture as PNG
//   resize {width, height}                   -> the window's size
//   window                                   -> size, position, focused item
//   queueDialogAnswer {path|url|cancel}      -> pending answers
//   dialogRequests                           -> [{kind, caption, answer}]
//   quit                                     -> the event loop ends after the answer
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <functional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace recovery::driver {

class ScriptedFileDialogs;

class DriverCommands {
public:
    // window() is asked at every command, so the commands follow the engine's current root window.
    DriverCommands(QQmlEngine* engine, std::function<QQuickWindow*()> window, ScriptedFileDialogs* dialogs);

    // One request line (without its line break) to its answer.
    QJsonObject run(const QByteArray& line);
    // Set once "quit" has been answered.
    bool quitRequested() const { return m_quit; }

private:
    QJsonObject dispatch(const QString& command, const QJsonObject& request);
    QJsonObject find(const QJsonObject& request);
    QJsonObject property(const QJsonObject& request);
    QJsonObject set(const QJsonObject& request);
    QJsonObject invoke(const QJsonObject& request);
    QJsonObject eval(const QJsonObject& request);
    QJsonObject click(const QJsonObject& request);
    QJsonObject reveal(const QJsonObject& request);
    QJsonObject type(const QJsonObject& request);
    QJsonObject key(const QJsonObject& request);
    QJsonObject grab(const QJsonObject& request);
    QJsonObject resize(const QJsonObject& request);
    QJsonObject windowInfo();
    QJsonObject queueDialogAnswer(const QJsonObject& request);
    QJsonObject dialogRequests();

    QObject* target(const QJsonObject& request, QString* error);
    int handleFor(QObject* object);
    QJsonObject describe(QQuickItem* item);

    QQmlEngine* m_engine;
    std::function<QQuickWindow*()> m_window;
    ScriptedFileDialogs* m_dialogs;
    QHash<int, QPointer<QObject>> m_handles;
    QHash<QObject*, int> m_handleOf;
    int m_nextHandle = 1;
    bool m_quit = false;
};

}  // namespace recovery::driver
