// Sends the user's written feedback to the online service, and copies or saves the composed feedback
// instead, exposed to the user interface as "feedback". User-interface thread only; at most one
// submission runs at a time. No text is produced here: the interface words the three results.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace recovery::services {

class FeedbackService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool feedbackBusy READ feedbackBusy NOTIFY feedbackBusyChanged)

public:
    // The whole exchange ends after this long at most, however slowly the service keeps answering.
    static constexpr int kDefaultTimeLimitMs = 15000;

    explicit FeedbackService(QObject* parent = nullptr, int timeLimitMs = kDefaultTimeLimitMs);

    bool feedbackBusy() const { return m_feedbackBusy; }

    Q_INVOKABLE void submitFeedback(const QUrl& apiBase, const QString& message, bool includeSystem);
    Q_INVOKABLE QString feedbackSystemInfo() const;
    Q_INVOKABLE bool copyFeedback(const QString& text);
    Q_INVOKABLE bool saveFeedback(const QUrl& destination, const QString& text);

signals:
    void feedbackBusyChanged();
    // result "submitted" with the ticket, or "limited" or "error" with an empty ticket.
    void feedbackFinished(const QString& result, const QString& ticket);

private:
    void setBusy(bool busy);

    bool m_feedbackBusy = false;
    QByteArray m_lastPayload;
    QString m_requestId;
    int m_timeLimitMs;
};

}  // namespace recovery::services
