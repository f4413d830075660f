// Shared protection and failure wording for the account client's requests: a deadline over the whole
// exchange and a cap on the buffered answer, recorded on the reply itself, and a user-facing text for
// an exchange that produced no usable answer. User-interface thread only (the thread that owns the
// replies); the guard's connections are direct.
#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkReply;

namespace recovery::services {

// Dynamic properties that the guard sets to true on the reply; an unset one reads as false.
inline constexpr char kRequestSentMark[] = "recoveryRequestSent";
inline constexpr char kDeadlineExceededMark[] = "recoveryDeadlineExceeded";
inline constexpr char kResponseTooLargeMark[] = "recoveryResponseTooLarge";

// Must be called right after the request was issued, before control returns to the event loop, so no
// progress of the reply is missed. The deadline is not extended by progress. A guard abort finishes
// the reply with the operation-cancelled error; the marks tell it apart from other cancellations.
void guardNetworkReply(QNetworkReply* reply, int timeoutMs, qint64 limit);

// True when the finished reply carries no usable answer of the service. HTTP 4xx and 5xx answers are
// answers, not transport failures.
bool transportFailed(const QNetworkReply* reply);

// The text for a transport failure, translated into the current language now, naming the host.
QString networkFailureMessage(const QNetworkReply* reply);

}  // namespace recovery::services
