// The client of the optional online account: JSON over HTTPS to the account service whose address is
// fixed when the application is built (empty by default: then nothing is ever sent and every local
// feature works unchanged). It keeps the account session (access and refresh token), refreshes it on a
// timer, keeps the refresh token across runs in the desktop's secret store, signs in through Google in
// the system browser with the answer received on a loopback listener, and reports every outcome as a
// status text that follows the interface language.
//
// User-interface thread only: construction, every method, every reply and every timer run there.
// Replies are matched to the state that sent them by a request generation that sign-out and cancelling
// a Google sign-in advance; a stale reply is deleted without running its callback.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "credential_store.h"
#include "ui_text.h"

class QTcpSocket;

namespace recovery::services {

class AccountService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(bool backendConfigured READ backendConfigured CONSTANT)
    Q_PROPERTY(bool phoneCodeLoginAvailable READ phoneCodeLoginAvailable NOTIFY languageChanged)
    Q_PROPERTY(QUrl apiBaseUrl READ apiBaseUrl CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool oauthPending READ oauthPending NOTIFY oauthPendingChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int verificationExpiresIn READ verificationExpiresIn NOTIFY verificationCodeChanged)
    Q_PROPERTY(bool connectionCheckBusy READ connectionCheckBusy NOTIFY connectionCheckChanged)
    Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY connectionCheckChanged)

public:
    using Callback = std::function<void(int status, const QJsonObject& body)>;

    // What a test may set instead of the build's values.
    struct Options {
        // Null: the build's address.
        QString baseUrl;
        // How long a Google sign-in waits for the browser.
        int oauthWaitMs = 540'000;
        // How long a refresh that could not reach the service waits before trying again.
        int offlineRetryMs = 60'000;
        // The machine's identifier for the device fingerprint (empty: none).
        std::function<QByteArray()> machineId;
    };

    // The build's configured account address (empty unless the build sets one).
    static QString configuredBaseUrl();
    // The host of the authorisation endpoint a Google sign-in must lead to.
    static QString googleAuthorizationHost();
    // Longest part of Google's error value that is shown to the user.
    static constexpr int kShownOAuthErrorLength = 64;

    explicit AccountService(QObject* parent = nullptr);
    AccountService(Options options, QObject* parent);
    ~AccountService() override;

    bool signedIn() const { return m_signedIn; }
    bool backendConfigured() const;
    bool phoneCodeLoginAvailable() const;
    QUrl apiBaseUrl() const { return m_baseUrl; }
    bool busy() const { return m_busy; }
    bool oauthPending() const { return m_oauthPending; }
    QString email() const { return m_email; }
    QString displayName() const { return m_displayName; }
    QString status() const { return m_status.toString(); }
    int verificationExpiresIn() const { return m_verificationExpiresIn; }
    bool connectionCheckBusy() const { return m_connectionCheckBusy; }
    QString connectionStatus() const { return m_connectionStatus; }
    QString accessToken() const { return m_accessToken; }
    // The loopback port of a running Google sign-in, 0 when none listens.
    quint16 listenerPort() const { return m_listenerPort; }
    bool listenerListening() const { return m_listener.isListening(); }

    Q_INVOKABLE bool checkConnection();
    Q_INVOKABLE bool requestVerificationCode(const QString& identifier);
    Q_INVOKABLE bool requestPasswordResetCode(const QString& email);
    Q_INVOKABLE bool signIn(const QString& identifier, const QString& verificationCode);
    Q_INVOKABLE bool signInWithPassword(const QString& email, const QString& password);
    Q_INVOKABLE bool registerWithPassword(const QString& email, const QString& password, const QString& displayName);
    Q_INVOKABLE bool resetPassword(const QString& email, const QString& verificationCode, const QString& newPassword);
    Q_INVOKABLE bool startGoogleSignIn();
    Q_INVOKABLE void cancelOAuth();
    Q_INVOKABLE bool refreshSession();
    Q_INVOKABLE bool deleteAccount();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void skipLogin();

    QUrl endpoint(const QString& path) const;
    void postJson(const QString& path, const QJsonObject& body, Callback callback, bool bearer);
    static UiText responseError(int status, const QJsonObject& body);
    void setStatus(const UiText& text);
    void setBusy(bool value);
    bool applyTokens(const QJsonObject& body, bool persist);
    void applyUser(const QJsonObject& user);
    void finishAuthentication(int status, const QJsonObject& body);
    void resetSession(bool notify);

    bool validEmail(const QString& text) const;
    bool validIdentifier(const QString& text) const;
    QString normalizedIdentifier(const QString& text) const;
    QString deviceFingerprint();

    // The delay before the next refresh for an answer's "expires_in", in milliseconds, cut to what a
    // timer can hold.
    static int refreshDelayMs(qint64 expiresIn);
    // The whole HTTP answer the browser gets on the loopback listener.
    static QByteArray browserResponse(bool success);

signals:
    void languageChanged();
    void accountChanged();
    void sessionChanged();
    void busyChanged();
    void oauthPendingChanged();
    void statusChanged();
    void verificationCodeChanged();
    void connectionCheckChanged();

private:
    UiText statusText(const char* source) const;
    bool beginCodeRequest(const QString& identifier, const QString& purpose);
    void registerDevice();
    void countdownTick();
    void deletionFinished(class QNetworkReply* reply, qint64 generation);
    static QString locale();

    void setOAuthPending(bool pending);
    bool listenForOAuthCallback(quint16 port);
    void handleOAuthConnection();
    void readOAuthRequest(QTcpSocket* socket, QByteArray& buffer);
    void googleStartAnswered(int status, const QJsonObject& body);
    bool acceptableAuthorizationUrl(const QUrl& url, const QString& state) const;
    void completeGoogleSignIn(const QString& code, const QString& state);
    void clearOAuthState(bool releaseBusy);
    void oauthWaitTimedOut();
    void watchdogTick();
    void listenerAcceptError();

    Options m_options;
    QNetworkAccessManager m_network;
    CredentialStore m_credentials;
    QTimer m_refreshTimer;
    QTimer m_countdownTimer;
    QTimer m_oauthWaitTimer;
    QTimer m_listenerWatchdog;
    QTcpServer m_listener;
    QUrl m_baseUrl;
    bool m_signedIn = false;
    bool m_busy = false;
    bool m_oauthPending = false;
    QString m_email;
    QString m_displayName;
    QString m_accessToken;
    QString m_refreshToken;
    QString m_expectedState;
    QString m_redirectUri;
    quint16 m_listenerPort = 0;
    UiText m_status;
    int m_verificationExpiresIn = 0;
    qint64 m_requestGeneration = 0;
    bool m_connectionCheckBusy = false;
    QString m_connectionStatus;
    // Set by applyTokens when the refresh token could not be kept in the secret store, so the success
    // status that follows does not hide the warning.
    bool m_persistFailed = false;
};

}  // namespace recovery::services
