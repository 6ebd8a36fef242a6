#pragma once

// What the views of the controller say of the validator's state and of the downloads under
// way, in the operator's words: the screen's pill and overlay and the tray's tooltip draw
// the same texts, and a view without widgets can too.

#include "net/download.h"

#include <QString>

#include <chrono>

// What the status pill, and the tray's tooltip, say of the validator.
QString validatorStatusText(bool running);

// What they say while the service that runs the validator does not answer its channel.
QString serviceUnavailableText();

// "12,3 MB de 48,0 MB" for `received` of `total` bytes, "12,3 MB" when `total` is not
// known (negative). MB are 10^6 bytes, rounded to the nearest tenth, with a decimal comma.
QString downloadProgressText(qint64 received, qint64 total);

// The stopped validator while a restart is awaited, with the whole seconds `left` until
// it, rounded up: "Validador detenido · nuevo intento en 5 s".
QString restartWaitText(std::chrono::milliseconds left);

// How far a fetch beside the running validator has come, in short: "40 %" of an announced
// size, in whole percent (100 only once it is all there), else the size received so far as
// downloadProgressText writes it.
QString fetchedFiguresText(const DownloadProgress &progress);
