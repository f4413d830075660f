/*
 * Implements UiText as a list of shared pieces, each producing text, that toString concatenates in
 * order. Each arg wraps the current pieces in one new piece that rebuilds the template and
 * substitutes the value, so nothing is translated until the text is read.
 */
#include "ui_text.h"

#include <QCoreApplication>
#include <QEvent>

namespace recovery::services {

namespace {

QString joined(const std::vector<std::shared_ptr<const std::function<QString()>>>& pieces)
{
    QString text;
    for (const auto& piece : pieces)
        text += (*piece)();
    return text;
}

}  // namespace

UiText::UiText(const QString& text)
{
    m_pieces.push_back(std::make_shared<const Piece>([text] { return text; }));
}

UiText UiText::translated(const char* context, const char* source)
{
    // Copied now, so the caller's buffers need not outlive the text.
    const QByteArray contextCopy(context ? context : "");
    const QByteArray sourceCopy(source ? source : "");
    UiText text;
    text.m_pieces.push_back(std::make_shared<const Piece>([contextCopy, sourceCopy] {
        // The translation is looked up at each evaluation, so reading the text after a language
        // switch gives the new wording.
        return QCoreApplication::translate(contextCopy.constData(), sourceCopy.constData(), nullptr, -1);
    }));
    return text;
}

UiText UiText::argString(const QString& value) const
{
    UiText text;
    text.m_pieces.push_back(std::make_shared<const Piece>([pieces = m_pieces, value] {
        // For example, template "%1 of %2" with the value "A" yields "A of %2" on each evaluation;
        // the next arg then fills %2.
        return joined(pieces).arg(value, 0, QLatin1Char(' '));
    }));
    return text;
}

UiText UiText::argText(const UiText& value) const
{
    UiText text;
    text.m_pieces.push_back(std::make_shared<const Piece>([pieces = m_pieces, argument = value.m_pieces] {
        return joined(pieces).arg(joined(argument), 0, QLatin1Char(' '));
    }));
    return text;
}

QString UiText::toString() const
{
    return joined(m_pieces);
}

UiLanguageObserver::UiLanguageObserver(QObject* parent, std::function<void()> action)
    : QObject(parent), m_action(std::move(action))
{
}

UiLanguageObserver::~UiLanguageObserver() = default;

bool UiLanguageObserver::eventFilter(QObject* watched, QEvent* event)
{
    // Always returns false, so the event still reaches the application and any other filters.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange && m_action)
        m_action();
    return false;
}

}  // namespace recovery::services
