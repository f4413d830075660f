// Status texts kept as a recipe instead of finished text, so that a status left on screen follows a
// language switch: every read evaluates the recipe again in the language installed at that moment.
// User-interface thread only (translation lookups and the language-change events arrive there).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace recovery::services {

class UiText {
public:
    UiText() = default;
    UiText(const QString& text);  // NOLINT(google-explicit-constructor): a fixed text is a UiText

    // A text looked up with QCoreApplication::translate(context, source) on every evaluation. A null
    // pointer counts as the empty string.
    static UiText translated(const char* context, const char* source);

    // A new text whose template is this one, with its lowest-numbered place marker replaced by the
    // value. A QString value is used as given; a UiText value is evaluated anew each time as well.
    // This text is left unchanged.
    template <typename Value>
        requires std::same_as<std::decay_t<Value>, UiText> || std::convertible_to<Value, QString>
    UiText arg(const Value& value) const
    {
        if constexpr (std::is_same_v<std::decay_t<Value>, UiText>)
            return argText(value);
        else
            return argString(QString(value));
    }

    QString toString() const;

private:
    using Piece = std::function<QString()>;

    UiText argString(const QString& value) const;
    UiText argText(const UiText& value) const;

    // Pieces never change once made, so copies may share them.
    std::vector<std::shared_ptr<const Piece>> m_pieces;
};

// Runs an action whenever the application object receives a language-change event. Installed by its
// owner as an event filter on the application object; removed from the filters when destroyed with
// its parent.
class UiLanguageObserver : public QObject {
public:
    UiLanguageObserver(QObject* parent, std::function<void()> action);
    ~UiLanguageObserver() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_action;
};

}  // namespace recovery::services
