// SPDX-License-Identifier: MIT
// A file-open filter "description | pattern; ..." turned into Qt's name filters.
#include "FileFilter.h"

namespace quillmar {

QStringList NameFiltersFor(const std::string& filter)
{
    const QStringList parts = QString::fromLocal8Bit(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype k = 0; k + 1 < parts.size(); k += 2) {
        QStringList patterns;
        for (const QString& p : parts[k + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!p.trimmed().isEmpty()) patterns << p.trimmed();
        }
        filters << parts[k].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

}  // namespace quillmar
