#pragma once

// What web access tells the operator, each text written once here.

#include <QString>

namespace urlText {

inline QString serverStopped()
{
    return QStringLiteral("El validador está detenido");
}

// `noun` names what was to be opened, with its article ("los logs").
inline QString openFailed(const QString &noun)
{
    return QStringLiteral("Error al abrir ") + noun;
}

} // namespace urlText
