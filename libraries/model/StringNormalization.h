#pragma once

#include <QString>
#include <QStringList>

// The kana sound-mark normalisations between the service's names (precomposed kana) and the
// names of mounted volumes and local files (kana followed by a combining sound mark). Only the
// kana with voiced and semi-voiced marks are touched; these are no general Unicode normalisation.
QString convertToNFC(const QString &text);
QString convertToNFD(const QString &text);

// The composed character sequences of the text that are longer than one UTF-16 unit and begin
// with a high surrogate (characters outside the Basic Multilingual Plane), in text order.
QStringList surrogatePairs(const QString &text);
