#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The reader's failure codes 1-10 with the Japanese title and advice the extractor shows.
enum class TarError : int32_t {
    tarFileOpenFailed = 1,
    outputFileOpenFailed = 2,
    allocateFailed = 3,
    tarUnexpectedEOF = 4,
    unknownHeaderType = 5,
    paxHeaderMissing = 6,
    paxHeaderMalformed = 7,
    badTarStructure = 8,
    createFolderFailed = 9,
    pathTooLong = 10,
};

std::optional<TarError> tarErrorFromCode(int code);
QString errorDescription(TarError error);
QString recoverySuggestion(TarError error);

// Title and text of the alert for a failure code of the reader; a code without a TarError gets
// the unknown-error texts naming the code.
struct TarAlertText
{
    QString title;
    QString text;
};
TarAlertText alertTextForCode(int code);

// The alert for an archive whose destination already exists.
TarAlertText destinationExistsAlertText();
