// Text is bytes in the program and UTF-8 on the way to and from Qt.
#pragma once

#include <QString>

#include <string>

namespace app {

inline QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string S(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace app
