// Decoding the bytes of a text file for the preview: containers that are not text, the user's chosen
// encoding, byte-order marks, UTF-16/UTF-32 without a mark, charset declarations of markup files,
// strict UTF-8 and the fallback to the legacy ANSI code page. Free functions without state, safe on
// any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recovery {

// The outcome of decoding a text file (and of one decoding attempt).
struct TextContent {
    QString text;          // empty when binary or undecodable
    QString encoding;      // the name used ("UTF-8", "GBK", ...); empty for non-text containers
    bool invalid = false;  // bytes not valid in the encoding, or an unusable encoding name
    bool binary = false;   // the bytes are not text
    bool guessed = false;  // the encoding is the assumed legacy ANSI code page
};

// The encodings the user may choose in the preview, in display order.
QStringList previewTextEncodings();

// Decodes at most the first 2 MiB of bytes. suffix: the file extension (any case); encoding: the
// user's choice, empty for automatic detection; codePage: the Windows ANSI code page assumed for the
// legacy fallback, 0 for the one in effect (platform::AnsiCodePage, which follows the interface
// language, else the locale).
TextContent readTextContent(const QByteArray& bytes, const QString& suffix, const QString& encoding,
                            quint32 codePage);

// Strict conversion from a Windows code page: one invalid byte sequence anywhere gives an empty
// string and sets *failed (when given). Code page 0 is the ANSI code page in effect.
QString decodeCodePage(const QByteArray& bytes, quint32 codePage, bool* failed);

}  // namespace recovery
