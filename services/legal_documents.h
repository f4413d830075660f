// The four legal documents offered by the settings, about and account pages. The two licence texts are
// built-in resources shown untranslated; the notices and the source offer are paragraphs translated
// into the current language on every call, with the Qt version of the running library filled in.
#pragma once

#include <QString>

namespace recovery::services::legal {

// The document's text; empty for a name that is not one of the four (names are case-sensitive).
QString document(const QString& name);

// The Qt project's archive folder holding the single-package sources of the given Qt version.
QString qtSourceArchiveUrl(const QString& qtVersion);

}  // namespace recovery::services::legal
