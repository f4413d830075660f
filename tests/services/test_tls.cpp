#include "test_tls.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace recovery::services::testing {

namespace {

// Fails when openssl cannot start, does not finish within 60 s, crashes or exits non-zero; the
// arguments and standard error go into the message.
bool runOpenssl(const QString& folder, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAllStandardError()));
        return false;
    }
    return true;
}

// Gives an empty array for a file that cannot be read; parsing it gives a null certificate or key,
// which the validity check catches.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TestTls make()
{
    TestTls tls;
    // The folder and everything openssl wrote are removed when make returns, so all files are read
    // into memory before that.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        tls.error = QStringLiteral("no temporary folder");
        return tls;
    }
    const QString d = dir.path();
    QFile extensions(dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                            "subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0) {
        tls.error = QStringLiteral("cannot write the extension file");
        return tls;
    }
    extensions.close();
    // Each key is a P-256 EC key, left unencrypted by -nodes so that QSslKey can load it without a
    // passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The chain of && stops at the first failing step, and that step's error stays in tls.error.
    // The CA is made first because signing the server's request needs ca.pem and ca.key; the
    // untrusted pair has its own key and no link to the CA.
    const bool made =
        runOpenssl(d, QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                       "-subj", "/CN=Korvel Services Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"}, &tls.error)
        && runOpenssl(d, QStringList{"req"} + ec + QStringList{"-keyout", "server.key", "-out", "server.csr",
                          "-subj", "/CN=127.0.0.1"}, &tls.error)
        && runOpenssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                          "-days", "2", "-extfile", "server.ext", "-out", "server.pem"}, &tls.error)
        && runOpenssl(d, QStringList{"req", "-x509"} + ec + QStringList{"-keyout", "untrusted.key", "-out",
                          "untrusted.pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                          "subjectAltName=IP:127.0.0.1,DNS:localhost"}, &tls.error);
    if (!made)
        return tls;
    tls.ca = QSslCertificate(readAll(dir.filePath(QStringLiteral("ca.pem"))));
    tls.serverCertificate = QSslCertificate(readAll(dir.filePath(QStringLiteral("server.pem"))));
    // Keys are loaded as EC to match the options the keys were made with.
    tls.serverKey = QSslKey(readAll(dir.filePath(QStringLiteral("server.key"))), QSsl::Ec);
    tls.untrustedCertificate = QSslCertificate(readAll(dir.filePath(QStringLiteral("untrusted.pem"))));
    tls.untrustedKey = QSslKey(readAll(dir.filePath(QStringLiteral("untrusted.key"))), QSsl::Ec);
    // Valid only when all five objects parsed; any one null leaves the set unusable.
    tls.valid = !tls.ca.isNull() && !tls.serverCertificate.isNull() && !tls.serverKey.isNull()
        && !tls.untrustedCertificate.isNull() && !tls.untrustedKey.isNull();
    if (!tls.valid)
        tls.error = QStringLiteral("openssl output could not be read");
    return tls;
}

}  // namespace

const TestTls& TestTls::instance()
{
    // Built on first use and kept for the process, so a failed set stays failed for every later
    // caller.
    static const TestTls tls = make();
    return tls;
}

QSslConfiguration TestTls::clientConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the trusted roots with the test CA, so system roots play no part and the
    // self-signed certificate is refused.
    configuration.setCaCertificates({ca});
    return configuration;
}

}  // namespace recovery::services::testing
