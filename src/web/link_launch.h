#pragma once

// Handing a finished link to the system, after two tests: the validator must be running,
// and the system must have a program that opens the link.

#include "base/notifier.h"
#include "base/result.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What opens links. The product's is the platform's; tests record what reaches it.
struct LinkLauncher
{
    std::function<bool(const QUrl &link)> canOpen;
    std::function<Result<void>(const QUrl &link)> open;

    static LinkLauncher platform();
};

// Reads a link text as a URI reference, percent-encoding what a URI does not allow where
// it stands (a space becomes %20). A "file:///" link is a path, whatever it holds: "#",
// "?" and "%" in it are part of a name, and a Windows path's backslashes are its
// separators. Nothing when the text cannot be read as a link.
std::optional<QUrl> parseLink(const QString &text);

// "El validador está detenido" while `running` is false, without asking the launcher;
// "Error al abrir " + `noun` when the system cannot open the link; otherwise the link is
// opened and nothing is shown. An unreadable link and the launcher's own failures end it
// without a word to the operator. Callers start it and do not wait for it. The leading
// underscore marks it as the openers' own, as a lower-case letter follows it nothing clashes.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
QCoro::Task<void> _launchURL(Notifier notifier, QString noun, bool running, QString url,
                             LinkLauncher launcher = LinkLauncher::platform());
