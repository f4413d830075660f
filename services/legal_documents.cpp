/*
 * Builds each legal document's text on request. document selects by exact, case-sensitive name
 * among two generated texts and two licence files read from the :/legal/ resources, and returns
 * empty for any other name. The generated texts are translated at each call and name the Qt
 * version reported at run time, so they follow the current language and the library actually
 * loaded.
 */
#include "legal_documents.h"

#include "service_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QtGlobal>

namespace recovery::services::legal {

namespace {

// Larger resources are not ours: they are never read into memory.
constexpr qint64 kMaxLicenceBytes = 2 * 1024 * 1024;

QString runningQtVersion()
{
    // qVersion gives the version of the Qt library loaded at run time.
    return QString::fromLatin1(qVersion());
}

QString thirdPartyNotices()
{
    return trRecovery("本程序动态使用操作系统提供的 Qt %1 库（Core、Gui、Widgets、Network、QML、Quick、Quick Controls、SVG、Multimedia、PDF 等）。"
                      "Qt 及其第三方组件的版权归各自权利人所有。Qt 的适用许可证为 LGPLv3、GPLv2 或 GPLv3，或各组件明确的其他许可证。")
               .arg(runningQtVersion())
        + QLatin1String("\n\n")
        + trRecovery("音视频预览通过 Qt Multimedia 使用 FFmpeg（Debian 构建的 FFmpeg 库适用 GPLv2 或更高版本）；"
                     "PDF 预览使用 Qt Pdf 及其内含的 PDFium（BSD 许可证）；扫描状态文件和文档容器解压使用 zlib（zlib 许可证）；"
                     "旧版 Office 文档预览使用 Debian 提供的 Apache POI 及其依赖库（Apache License 2.0），运行于 Debian 的 OpenJDK 17 Java 运行时（GPLv2 及 Classpath Exception）；"
                     "登录会话通过 libsecret 保存在系统密钥环中（LGPLv2.1 或更高版本）。各组件的原始许可证、NOTICE 和版权声明随系统软件包提供，不因本界面语言改变而修改。")
        + QLatin1String("\n\n")
        + trRecovery("完整通知位置：/usr/share/doc/ 下各软件包的 copyright 文件（例如 libqt6core6、libqt6pdf6、libavcodec59、zlib1g、libapache-poi-java、openjdk-17-jre-headless、libsecret-1-0）。"
                     "LGPL/GPL 原文及源码说明可通过本页面单独打开。免费使用不等于免除分发义务；正式发行前仍须核对全部传递依赖及对应源码的提供安排。原始许可证具有优先效力。 ");
}

QString qtSourceOffer()
{
    const QString version = runningQtVersion();
    // The address is a fact about the library in use, never translated.
    return trRecovery("Qt %1 对应上游源码归档：").arg(version) + QLatin1Char('\n') + qtSourceArchiveUrl(version)
        + QLatin1String("\n\n")
        + trRecovery("程序动态链接操作系统提供的 Qt 库，未修改 Qt 库；Debian 对 Qt 所做的修改包含在其源码软件包（如 qt6-base）中。"
                     "在适用许可证要求范围内，允许替换为兼容的修改版库，并为调试此类修改进行逆向工程。原始许可证正文不会随界面语言翻译或改写。")
        + QLatin1String("\n\n")
        + trRecovery("此页是源码获取说明，不是已经履行全部分发义务的声明。发行方必须提供与实际 Qt、FFmpeg、PDFium、JRE 等二进制相符的源码及必要的构建、安装材料；"
                     "仅提供上游链接不自动满足全部要求。请通过帮助与反馈联系发行方获取当前版本的材料。");
}

QString licenceText(const QString& name)
{
    QFile file(QLatin1String(":/legal/") + name);
    // A licence file that cannot be opened, or is larger than 2 MiB, yields the translated
    // placeholder instead. The size is checked before readAll, so an oversized file is never read.
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxLicenceBytes)
        return QString::fromUtf8(file.readAll());
    return trRecovery("当前发行目录尚未提供此许可材料。正式发布前必须补齐经审核的第三方声明、许可证和对应源码获取说明。");
}

}  // namespace

QString qtSourceArchiveUrl(const QString& qtVersion)
{
    const QStringList parts = qtVersion.split(QLatin1Char('.'));
    const QString series = parts.size() >= 2 ? parts[0] + QLatin1Char('.') + parts[1] : qtVersion;
    return QStringLiteral("https://download.qt.io/archive/qt/%1/%2/single/").arg(series, qtVersion);
}

QString document(const QString& name)
{
    if (name == QLatin1String("THIRD_PARTY_NOTICES.txt"))
        return thirdPartyNotices();
    if (name == QLatin1String("QT_SOURCE_OFFER.txt"))
        return qtSourceOffer();
    if (name == QLatin1String("LICENSE.LGPL3") || name == QLatin1String("LICENSE.GPL3"))
        return licenceText(name);
    // Unknown names, including names that differ only in case, give an empty string.
    return {};
}

}  // namespace recovery::services::legal
