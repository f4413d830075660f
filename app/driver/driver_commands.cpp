/*
 * Turns one JSON request line into one JSON answer for a test driver: run parses the line,
 * dispatch picks a handler by "cmd", and each handler reads its fields with the typed readers,
 * acts on the QML scene and answers with "ok" plus either result fields or "error". Objects are
 * named either by a dotted path starting at a root context property or by integer handles, which
 * describe hands out and which go null once their object is destroyed. Input is synthesised as
 * mouse and key events sent straight to the window. File-dialog answers are queued on the shared
 * ScriptedFileDialogs, and "quit" only sets a flag for the caller to read.
 */
#include "driver_commands.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "scripted_file_dialogs.h"
#include "variant_json.h"

namespace recovery::driver {
namespace {

// Number of items find returns when "limit" is absent; kMaxLimit is the largest limit accepted.
constexpr int kDefaultLimit = 50;
constexpr int kMaxLimit = 1000;
// Matches the ten argument slots that QMetaMethod::invoke takes.
constexpr int kMaxArguments = 10;
// Upper bound on the length of "expr" for eval and "text" for type.
constexpr int kMaxTextLength = 65536;
// Largest width or height that resize accepts.
constexpr int kMaxWindowSide = 16384;

QJsonObject failure(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Adds "ok": true to the given fields, overwriting any "ok" already present.
QJsonObject success(QJsonObject fields = {})
{
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

// Field readers: a missing optional field keeps the default; a field of the wrong type is an error.
bool readString(const QJsonObject& request, const QString& key, QString* out, QString* error, bool required = false)
{
    // An absent optional field returns true with *out untouched, so the caller's initial value is
    // the default.
    const QJsonValue value = request.value(key);
    if (value.isUndefined()) {
        if (required)
            *error = QStringLiteral("missing field \"%1\"").arg(key);
        return !required;
    }
    if (!value.isString()) {
        *error = QStringLiteral("field \"%1\" must be a string").arg(key);
        return false;
    }
    *out = value.toString();
    return true;
}

bool readInt(const QJsonObject& request, const QString& key, int* out, QString* error, int low, int high,
             bool required = false)
{
    const QJsonValue value = request.value(key);
    if (value.isUndefined()) {
        if (required)
            *error = QStringLiteral("missing field \"%1\"").arg(key);
        return !required;
    }
    // The NaN default makes a non-number fail the finiteness test. The range is inclusive: with
    // low 1 and high 1000, 3.0 gives 3, while 2.5, 0 and 1001 are rejected.
    const double number = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(number) || number != std::floor(number) || number < low || number > high) {
        *error = QStringLiteral("field \"%1\" must be a whole number from %2 to %3").arg(key).arg(low).arg(high);
        return false;
    }
    *out = int(number);
    return true;
}

bool readReal(const QJsonObject& request, const QString& key, double* out, QString* error)
{
    const QJsonValue value = request.value(key);
    if (value.isUndefined())
        return true;
    // Only JSON numbers are accepted; a numeric string such as "12" is an error.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        *error = QStringLiteral("field \"%1\" must be a number").arg(key);
        return false;
    }
    *out = value.toDouble();
    return true;
}

bool readBool(const QJsonObject& request, const QString& key, bool* out, QString* error)
{
    const QJsonValue value = request.value(key);
    if (value.isUndefined())
        return true;
    if (!value.isBool()) {
        *error = QStringLiteral("field \"%1\" must be true or false").arg(key);
        return false;
    }
    *out = value.toBool();
    return true;
}

// The accessible name a QML document gave an item (Accessible.name), read from the attached object
// that the engine parents to the item.
QString accessibleName(const QObject* item)
{
    // Looks only at direct children and returns the "name" of the first attached object found; an
    // item without one gives an empty name.
    for (const QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    return {};
}

// Depth-first pre-order, the item before its children in childItems order, so find lists parents
// before their descendants.
void collectItems(QQuickItem* item, QList<QQuickItem*>* out)
{
    out->append(item);
    for (QQuickItem* child : item->childItems())
        collectItems(child, out);
}

// Whether the property NAME of OBJECT reads as the JSON value wanted (compared as JSON, so 3 matches
// 3.0 and "a" matches a QUrl "a").
bool propertyMatches(const QObject* object, const QString& name, const QJsonValue& wanted)
{
    const QByteArray key = name.toUtf8();
    // A property the object does not declare never matches, even when the wanted value is null.
    if (object->metaObject()->indexOfProperty(key.constData()) < 0)
        return false;
    return toJson(object->property(key.constData())) == wanted;
}

}  // namespace

DriverCommands::DriverCommands(QQmlEngine* engine, std::function<QQuickWindow*()> window,
                               ScriptedFileDialogs* dialogs)
    : m_engine(engine), m_window(std::move(window)), m_dialogs(dialogs)
{
}

// Any "id" field is echoed unchanged, also on failure, so a client can pair replies with requests.
// A line that is not a JSON object is answered before the id is read, so that answer carries no
// id.
QJsonObject DriverCommands::run(const QByteArray& line)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failure(QStringLiteral("not JSON: ") + parseError.errorString());
    if (!document.isObject())
        return failure(QStringLiteral("a request must be a JSON object"));
    const QJsonObject request = document.object();
    const QJsonValue command = request.value(QStringLiteral("cmd"));
    QJsonObject answer = command.isString() ? dispatch(command.toString(), request)
                                            : failure(QStringLiteral("field \"cmd\" must be a string"));
    if (request.contains(QStringLiteral("id")))
        answer.insert(QStringLiteral("id"), request.value(QStringLiteral("id")));
    return answer;
}

QJsonObject DriverCommands::dispatch(const QString& command, const QJsonObject& request)
{
    if (command == QLatin1String("hello")) {
        QQuickWindow* window = m_window();
        // The process id is sent as a double because JSON numbers are doubles.
        return success({{QStringLiteral("pid"), double(QCoreApplication::applicationPid())},
                        {QStringLiteral("title"), window ? window->title() : QString()}});
    }
    if (command == QLatin1String("find"))
        return find(request);
    if (command == QLatin1String("property"))
        return property(request);
    if (command == QLatin1String("set"))
        return set(request);
    if (command == QLatin1String("invoke"))
        return invoke(request);
    if (command == QLatin1String("eval"))
        return eval(request);
    if (command == QLatin1String("click"))
        return click(request);
    if (command == QLatin1String("reveal"))
        return reveal(request);
    if (command == QLatin1String("type"))
        return type(request);
    if (command == QLatin1String("key"))
        return key(request);
    if (command == QLatin1String("grab"))
        return grab(request);
    if (command == QLatin1String("resize"))
        return resize(request);
    if (command == QLatin1String("window"))
        return windowInfo();
    if (command == QLatin1String("queueDialogAnswer"))
        return queueDialogAnswer(request);
    if (command == QLatin1String("dialogRequests"))
        return dialogRequests();
    if (command == QLatin1String("quit")) {
        m_quit = true;
        return success();
    }
    // The command name is cut to 64 characters in the error.
    return failure(QStringLiteral("unknown command \"%1\"").arg(command.left(64)));
}

// An object keeps its handle only while that handle still points at the same object. A new object
// created at the address of a destroyed one therefore gets a fresh number, and numbers are never
// handed out twice.
int DriverCommands::handleFor(QObject* object)
{
    const auto known = m_handleOf.constFind(object);
    if (known != m_handleOf.cend() && m_handles.value(*known) == object)
        return *known;
    const int handle = m_nextHandle++;
    m_handles.insert(handle, object);
    m_handleOf.insert(object, handle);
    return handle;
}

// "handle" takes precedence over "context". A path such as "appearance.x" looks up the first part
// as a root context property; each further part must be a declared property whose value is a
// QObject.
QObject* DriverCommands::target(const QJsonObject& request, QString* error)
{
    if (request.contains(QStringLiteral("handle"))) {
        int handle = 0;
        if (!readInt(request, QStringLiteral("handle"), &handle, error, 1, INT_MAX))
            return nullptr;
        const auto it = m_handles.constFind(handle);
        if (it == m_handles.cend()) {
            *error = QStringLiteral("unknown handle %1").arg(handle);
            return nullptr;
        }
        if (!*it) {
            *error = QStringLiteral("gone: the item of handle %1 was destroyed").arg(handle);
            return nullptr;
        }
        return it->data();
    }
    QString path;
    if (!readString(request, QStringLiteral("context"), &path, error, true))
        return nullptr;
    const QStringList parts = path.split(QLatin1Char('.'));
    // A context property that is absent or not a QObject gives null here and is reported as
    // missing.
    QObject* object = m_engine->rootContext()->contextProperty(parts.first()).value<QObject*>();
    if (!object) {
        *error = QStringLiteral("no context object \"%1\"").arg(parts.first().left(64));
        return nullptr;
    }
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray name = parts[i].toUtf8();
        if (object->metaObject()->indexOfProperty(name.constData()) < 0) {
            *error = QStringLiteral("no property \"%1\" on %2").arg(parts[i].left(64), QString::fromLatin1(object->metaObject()->className()));
            return nullptr;
        }
        object = object->property(name.constData()).value<QObject*>();
        if (!object) {
            *error = QStringLiteral("\"%1\" is not an object").arg(path.left(128));
            return nullptr;
        }
    }
    return object;
}

// Geometry is the item's bounds mapped to scene coordinates, and the global point is their centre:
// an item 100 by 40 at scene (10, 20) has its centre at (60, 40) before mapping to the screen.
// Describing an item also registers a handle for it.
QJsonObject DriverCommands::describe(QQuickItem* item)
{
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    QJsonObject info{{QStringLiteral("handle"), handleFor(item)},
                     {QStringLiteral("className"), QString::fromLatin1(item->metaObject()->className())},
                     {QStringLiteral("objectName"), item->objectName()},
                     {QStringLiteral("visible"), item->isVisible()},
                     {QStringLiteral("enabled"), item->isEnabled()},
                     {QStringLiteral("x"), scene.x()},
                     {QStringLiteral("y"), scene.y()},
                     {QStringLiteral("width"), scene.width()},
                     {QStringLiteral("height"), scene.height()}};
    if (QQuickWindow* window = item->window()) {
        const QPoint global = window->mapToGlobal(scene.center().toPoint());
        info.insert(QStringLiteral("globalX"), global.x());
        info.insert(QStringLiteral("globalY"), global.y());
    }
    if (item->metaObject()->indexOfProperty("text") >= 0)
        info.insert(QStringLiteral("text"), toJson(item->property("text")));
    const QString accessible = accessibleName(item);
    if (!accessible.isEmpty())
        info.insert(QStringLiteral("accessibleName"), accessible);
    return info;
}

// Filters are combined with AND. "objectName", "text" and "accessibleName" filter whenever they
// are present, so "text": "" keeps only items whose text is empty, while "type" and "textContains"
// are ignored when empty. "count" is the number of all matches, and "items" holds at most limit of
// them.
QJsonObject DriverCommands::find(const QJsonObject& request)
{
    QString error, objectName, typeName, text, textPart, accessible;
    bool visibleOnly = true;
    int limit = kDefaultLimit;
    if (!readString(request, QStringLiteral("objectName"), &objectName, &error) ||
        !readString(request, QStringLiteral("type"), &typeName, &error) ||
        !readString(request, QStringLiteral("text"), &text, &error) ||
        !readString(request, QStringLiteral("textContains"), &textPart, &error) ||
        !readString(request, QStringLiteral("accessibleName"), &accessible, &error) ||
        !readBool(request, QStringLiteral("visibleOnly"), &visibleOnly, &error) ||
        !readInt(request, QStringLiteral("limit"), &limit, &error, 1, kMaxLimit))
        return failure(error);
    // An absent "properties" turns into an empty object below, which adds no condition.
    const QJsonValue properties = request.value(QStringLiteral("properties"));
    if (!properties.isUndefined() && !properties.isObject())
        return failure(QStringLiteral("field \"properties\" must be an object"));

    QQuickItem* root = nullptr;
    if (request.contains(QStringLiteral("within"))) {
        int handle = 0;
        if (!readInt(request, QStringLiteral("within"), &handle, &error, 1, INT_MAX))
            return failure(error);
        // value() of an unknown handle gives null, so unknown, destroyed and non-item handles all
        // produce the same error.
        root = qobject_cast<QQuickItem*>(m_handles.value(handle).data());
        if (!root)
            return failure(QStringLiteral("\"within\" names no live item"));
    } else {
        QQuickWindow* window = m_window();
        if (!window)
            return failure(QStringLiteral("no window"));
        root = window->contentItem();
    }

    QList<QQuickItem*> items;
    collectItems(root, &items);
    QJsonArray found;
    int total = 0;
    // The root itself is a candidate, as collectItems puts it first.
    for (QQuickItem* item : items) {
        if (visibleOnly && !item->isVisible())
            continue;
        if (request.contains(QStringLiteral("objectName")) && item->objectName() != objectName)
            continue;
        // Matches a substring of the C++ class name, so "Button" matches any class whose name
        // contains it.
        if (!typeName.isEmpty() && !QString::fromLatin1(item->metaObject()->className()).contains(typeName))
            continue;
        if (request.contains(QStringLiteral("text")) && !propertyMatches(item, QStringLiteral("text"), text))
            continue;
        // An item without a "text" property reads as an empty string, so it never matches a
        // non-empty part.
        if (!textPart.isEmpty() && !item->property("text").toString().contains(textPart))
            continue;
        if (request.contains(QStringLiteral("accessibleName")) && accessibleName(item) != accessible)
            continue;
        bool matches = true;
        const QJsonObject wanted = properties.toObject();
        for (auto it = wanted.constBegin(); matches && it != wanted.constEnd(); ++it)
            matches = propertyMatches(item, it.key(), it.value());
        if (!matches)
            continue;
        ++total;
        if (found.size() < limit)
            found.append(describe(item));
    }
    return success({{QStringLiteral("items"), found}, {QStringLiteral("count"), total}});
}

// For items, the name "geometry" gives the describe object and so shadows any real property of
// that name. Dynamic properties can be read here, but set accepts only declared ones.
QJsonObject DriverCommands::property(const QJsonObject& request)
{
    QString error, name;
    QObject* object = target(request, &error);
    if (!object || !readString(request, QStringLiteral("name"), &name, &error, true))
        return failure(error);
    // "geometry" of an item: where it is now, as "find" describes it.
    if (QQuickItem* item = qobject_cast<QQuickItem*>(object); item && name == QLatin1String("geometry"))
        return success({{QStringLiteral("value"), describe(item)}});
    const QByteArray key = name.toUtf8();
    if (object->metaObject()->indexOfProperty(key.constData()) < 0 && !object->dynamicPropertyNames().contains(key))
        return failure(QStringLiteral("no property \"%1\"").arg(name.left(64)));
    return success({{QStringLiteral("value"), toJson(object->property(key.constData()))}});
}

QJsonObject DriverCommands::set(const QJsonObject& request)
{
    QString error, name;
    QObject* object = target(request, &error);
    if (!object || !readString(request, QStringLiteral("name"), &name, &error, true))
        return failure(error);
    if (!request.contains(QStringLiteral("value")))
        return failure(QStringLiteral("missing field \"value\""));
    const QByteArray key = name.toUtf8();
    const int index = object->metaObject()->indexOfProperty(key.constData());
    if (index < 0)
        return failure(QStringLiteral("no property \"%1\"").arg(name.left(64)));
    const QMetaProperty meta = object->metaObject()->property(index);
    if (!meta.isWritable())
        return failure(QStringLiteral("property \"%1\" is read-only").arg(name.left(64)));
    // The JSON value is converted to the property's type unless the property itself holds a
    // QVariant. The answer reads the property back, which can differ from the value sent if the
    // setter adjusts it.
    QVariant value = fromJson(request.value(QStringLiteral("value")));
    if (meta.metaType().id() != QMetaType::QVariant && !value.convert(meta.metaType()))
        return failure(QStringLiteral("value does not fit property \"%1\" (%2)").arg(name.left(64), QString::fromLatin1(meta.typeName())));
    if (!meta.write(object, value))
        return failure(QStringLiteral("property \"%1\" refused the value").arg(name.left(64)));
    return success({{QStringLiteral("value"), toJson(meta.read(object))}});
}

QJsonObject DriverCommands::invoke(const QJsonObject& request)
{
    QString error, name;
    QObject* object = target(request, &error);
    if (!object || !readString(request, QStringLiteral("method"), &name, &error, true))
        return failure(error);
    const QJsonValue argsValue = request.value(QStringLiteral("args"));
    if (!argsValue.isUndefined() && !argsValue.isArray())
        return failure(QStringLiteral("field \"args\" must be an array"));
    const QJsonArray args = argsValue.toArray();
    if (args.size() > kMaxArguments)
        return failure(QStringLiteral("at most %1 arguments").arg(kMaxArguments));

    const QMetaObject* meta = object->metaObject();
    const QByteArray wantedName = name.toUtf8();
    // Searches from the highest index down, so a method of a derived class is tried before a
    // same-named one of a base class. The first candidate with the right parameter count whose
    // arguments all convert is the one called.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != wantedName || method.parameterCount() != args.size())
            continue;
        // Invokable methods and slots of the object's own classes; QObject's own (deleteLater, ...) stay out.
        if (i < QObject::staticMetaObject.methodCount() ||
            (method.methodType() != QMetaMethod::Method && method.methodType() != QMetaMethod::Slot))
            continue;
        // Each argument converted to the parameter's type; QVariant parameters take it as it is.
        std::array<QVariant, kMaxArguments> values;
        // Slots past the argument count stay default QGenericArgument values, which invoke treats
        // as absent.
        std::array<QGenericArgument, kMaxArguments> generic;
        bool converted = true;
        for (int a = 0; a < args.size(); ++a) {
            const QMetaType type = method.parameterMetaType(a);
            values[a] = fromJson(args[a]);
            if (type.id() == QMetaType::QVariant) {
                generic[a] = QGenericArgument("QVariant", &values[a]);
                continue;
            }
            if (!values[a].convert(type)) {
                converted = false;
                break;
            }
            // The argument points into values[a], which lives until the end of this iteration and
            // so outlives the invoke call below.
            generic[a] = QGenericArgument(type.name(), values[a].constData());
        }
        if (!converted)
            continue;
        const QMetaType returnType = method.returnMetaType();
        QVariant result;
        QGenericReturnArgument returnArgument;
        if (returnType.id() == QMetaType::QVariant) {
            returnArgument = QGenericReturnArgument("QVariant", &result);
        } else if (returnType.isValid() && returnType.id() != QMetaType::Void) {
            // A default-constructed value of the return type gives invoke storage to write into. A
            // void method leaves result invalid.
            result = QVariant(returnType, nullptr);
            returnArgument = QGenericReturnArgument(returnType.name(), result.data());
        }
        if (!method.invoke(object, Qt::DirectConnection, returnArgument, generic[0], generic[1], generic[2],
                           generic[3], generic[4], generic[5], generic[6], generic[7], generic[8], generic[9]))
            return failure(QStringLiteral("calling \"%1\" failed").arg(name.left(64)));
        return success({{QStringLiteral("value"), toJson(result)}});
    }
    return failure(QStringLiteral("no method \"%1\" taking %2 arguments of these types").arg(name.left(64)).arg(args.size()));
}

QJsonObject DriverCommands::eval(const QJsonObject& request)
{
    QString error, expression;
    if (!readString(request, QStringLiteral("expr"), &expression, &error, true))
        return failure(error);
    if (expression.size() > kMaxTextLength)
        return failure(QStringLiteral("expression too long"));
    QObject* scope = nullptr;
    if (request.contains(QStringLiteral("handle")) && !(scope = target(request, &error)))
        return failure(error);
    // Evaluated in the root context; given a handle, that object is the scope, so its properties
    // resolve by bare name.
    QQmlExpression qml(m_engine->rootContext(), scope, expression);
    bool undefined = false;
    const QVariant value = qml.evaluate(&undefined);
    if (qml.hasError())
        return failure(qml.error().toString());
    // A JavaScript undefined result becomes JSON null.
    return success({{QStringLiteral("value"), undefined ? QJsonValue() : toJson(value)}});
}

QJsonObject DriverCommands::click(const QJsonObject& request)
{
    QString error;
    auto* item = qobject_cast<QQuickItem*>(target(request, &error));
    if (!item)
        return failure(error.isEmpty() ? QStringLiteral("not an item") : error);
    // The default point is the item's centre; "x" and "y" are in the item's own coordinates.
    double x = item->width() / 2, y = item->height() / 2;
    if (!readReal(request, QStringLiteral("x"), &x, &error) || !readReal(request, QStringLiteral("y"), &y, &error))
        return failure(error);
    QQuickWindow* window = item->window();
    if (!window)
        return failure(QStringLiteral("the item is in no window"));
    const QPointF scene = item->mapToScene(QPointF(x, y));
    const QPointF global = window->mapToGlobal(scene.toPoint());
    // Press and release are delivered synchronously to the window, and the release reports no
    // button still held.
    QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    return success();
}

QJsonObject DriverCommands::reveal(const QJsonObject& request)
{
    QString error;
    auto* item = qobject_cast<QQuickItem*>(target(request, &error));
    if (!item)
        return failure(error.isEmpty() ? QStringLiteral("not an item") : error);
    // Every scrolling ancestor (anything with a content position, as Flickable, ListView and the
    // scroll views have) scrolls just far enough that the item lies inside it, innermost first.
    for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
        if (view->metaObject()->indexOfProperty("contentY") < 0 || view->metaObject()->indexOfProperty("originY") < 0)
            continue;
        const QRectF rect = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
        double shift = 0;
        // An item above the top, or taller than the view, has its top aligned with the view's top.
        // An item below the bottom scrolls until its bottom meets the view's bottom: a rect bottom
        // of 530 in a view 500 high shifts by 30.
        if (rect.top() < 0 || rect.height() > view->height())
            shift = rect.top();
        else if (rect.bottom() > view->height())
            shift = rect.bottom() - view->height();
        if (shift == 0)
            continue;
        const double origin = view->property("originY").toDouble();
        // The highest position is the origin plus the content's overflow, or the origin alone if
        // the content fits. With origin 0, contentHeight 1200 and height 500, contentY is kept
        // within 0 to 700.
        const double highest = origin + std::max(0.0, view->property("contentHeight").toDouble() - view->height());
        const double position = std::clamp(view->property("contentY").toDouble() + shift, origin, highest);
        view->setProperty("contentY", position);
    }
    // Described after scrolling, so the answer gives the item's new position.
    return success({{QStringLiteral("item"), describe(item)}});
}

QJsonObject DriverCommands::type(const QJsonObject& request)
{
    QString error, text;
    if (!readString(request, QStringLiteral("text"), &text, &error, true))
        return failure(error);
    if (text.size() > kMaxTextLength)
        return failure(QStringLiteral("text too long"));
    QQuickWindow* window = m_window();
    if (!window)
        return failure(QStringLiteral("no window"));
    // Each UTF-16 unit is sent as its own press and release with key code 0 and the character as
    // text; the window hands the events to its focused item.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &release);
    }
    return success();
}

QJsonObject DriverCommands::key(const QJsonObject& request)
{
    static const QHash<QString, int> keys{{QStringLiteral("Return"), Qt::Key_Return}, {QStringLiteral("Escape"), Qt::Key_Escape},
                                          {QStringLiteral("Tab"), Qt::Key_Tab}, {QStringLiteral("Backspace"), Qt::Key_Backspace},
                                          {QStringLiteral("Space"), Qt::Key_Space}, {QStringLiteral("Up"), Qt::Key_Up},
                                          {QStringLiteral("Down"), Qt::Key_Down}, {QStringLiteral("Left"), Qt::Key_Left},
                                          {QStringLiteral("Right"), Qt::Key_Right}};
    QString error, name;
    if (!readString(request, QStringLiteral("key"), &name, &error, true))
        return failure(error);
    if (!keys.contains(name))
        return failure(QStringLiteral("unknown key \"%1\"").arg(name.left(32)));
    QQuickWindow* window = m_window();
    if (!window)
        return failure(QStringLiteral("no window"));
    // Only Return and Space carry text ("\r" and " "); every other key sends its key code alone.
    const QString text = name == QLatin1String("Return") ? QStringLiteral("\r") : name == QLatin1String("Space") ? QStringLiteral(" ") : QString();
    QKeyEvent press(QEvent::KeyPress, keys.value(name), Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, keys.value(name), Qt::NoModifier, text);
    QCoreApplication::sendEvent(window, &release);
    return success();
}

QJsonObject DriverCommands::grab(const QJsonObject& request)
{
    QString error, path;
    if (!readString(request, QStringLiteral("path"), &path, &error, true))
        return failure(error);
    if (path.isEmpty())
        return failure(QStringLiteral("empty path"));
    QQuickWindow* window = m_window();
    if (!window)
        return failure(QStringLiteral("no window"));
    // Saved as PNG whatever the path's extension. The answer gives the picture's pixel size, which
    // can differ from the window's size on a scaled display.
    const QImage picture = window->grabWindow();
    if (picture.isNull())
        return failure(QStringLiteral("the window gave no picture"));
    if (!picture.save(path, "PNG"))
        return failure(QStringLiteral("cannot write %1").arg(path.left(256)));
    return success({{QStringLiteral("width"), picture.width()}, {QStringLiteral("height"), picture.height()}});
}

QJsonObject DriverCommands::resize(const QJsonObject& request)
{
    QString error;
    int width = 0, height = 0;
    if (!readInt(request, QStringLiteral("width"), &width, &error, 1, kMaxWindowSide, true) ||
        !readInt(request, QStringLiteral("height"), &height, &error, 1, kMaxWindowSide, true))
        return failure(error);
    QQuickWindow* window = m_window();
    if (!window)
        return failure(QStringLiteral("no window"));
    window->resize(width, height);
    // Answers with the same fields as the "window" command.
    return windowInfo();
}

QJsonObject DriverCommands::windowInfo()
{
    QQuickWindow* window = m_window();
    if (!window)
        return failure(QStringLiteral("no window"));
    QJsonObject info{{QStringLiteral("title"), window->title()},
                     {QStringLiteral("x"), window->x()},
                     {QStringLiteral("y"), window->y()},
                     {QStringLiteral("width"), window->width()},
                     {QStringLiteral("height"), window->height()},
                     {QStringLiteral("visible"), window->isVisible()},
                     {QStringLiteral("active"), window->isActive()}};
    // The focused item is described, which also gives it a handle.
    if (QQuickItem* focus = window->activeFocusItem())
        info.insert(QStringLiteral("focus"), describe(focus));
    return success(info);
}

QJsonObject DriverCommands::queueDialogAnswer(const QJsonObject& request)
{
    QString error, path, url;
    bool cancel = false;
    if (!readString(request, QStringLiteral("path"), &path, &error) || !readString(request, QStringLiteral("url"), &url, &error) ||
        !readBool(request, QStringLiteral("cancel"), &cancel, &error))
        return failure(error);
    // Exactly one of the three must be given, and "cancel": false counts as not given. An empty
    // "path" or "url" counts as given but leaves the answer an empty URL, the same as a cancel.
    const int given = int(request.contains(QStringLiteral("path"))) + int(request.contains(QStringLiteral("url"))) + int(cancel);
    if (given != 1)
        return failure(QStringLiteral("give exactly one of \"path\", \"url\" or \"cancel\": true"));
    QUrl answer;
    if (!path.isEmpty())
        answer = QUrl::fromLocalFile(path);
    else if (!url.isEmpty()) {
        // Strict mode makes a malformed URL invalid instead of correcting it.
        answer = QUrl(url, QUrl::StrictMode);
        if (!answer.isValid())
            return failure(QStringLiteral("not a valid URL"));
    }
    m_dialogs->queue(answer);
    return success({{QStringLiteral("pending"), m_dialogs->pending()}});
}

QJsonObject DriverCommands::dialogRequests()
{
    QJsonArray list;
    // Lists each request the dialogs have recorded, with the answer it received as a string.
    for (const ScriptedFileDialogs::Request& r : m_dialogs->requests())
        list.append(QJsonObject{{QStringLiteral("kind"), r.kind}, {QStringLiteral("caption"), r.caption},
                                {QStringLiteral("answer"), r.answer.toString()}});
    return success({{QStringLiteral("requests"), list}, {QStringLiteral("pending"), m_dialogs->pending()}});
}

}  // namespace recovery::driver
