// A certificate authority made for this test run with openssl, a server certificate it signed for
// 127.0.0.1 and localhost, and a self-signed certificate that nothing trusts. Clients trust the test CA
// through their TLS configuration; certificate errors are never ignored.
#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace recovery::services::testing {

struct TestTls {
    bool valid = false;
    QString error;
    QSslCertificate ca;
    QSslCertificate serverCertificate;
    QSslKey serverKey;
    QSslCertificate untrustedCertificate;
    QSslKey untrustedKey;

    // Made once per process.
    static const TestTls& instance();

    // The default client configuration with the test CA as the only trusted root.
    QSslConfiguration clientConfiguration() const;
};

}  // namespace recovery::services::testing
