#include "TarError.h"

namespace {

const QString DownloadAgain = QStringLiteral("再度ダウンロードしてからお試しください。");
const QString CheckSpaceOrPermissions =
    QStringLiteral("コンピュータの空き容量、またはフォルダの権限を確認してからお試しください。");

} // namespace

std::optional<TarError> tarErrorFromCode(int code)
{
    if (code < 1 || code > 10)
        return std::nullopt;
    return static_cast<TarError>(code);
}

QString errorDescription(TarError error)
{
    switch (error) {
    case TarError::tarFileOpenFailed: return QStringLiteral("圧縮ファイルが開けません");
    case TarError::outputFileOpenFailed: return QStringLiteral("出力ファイルが開けません");
    case TarError::allocateFailed: return QStringLiteral("メモリエラー");
    case TarError::tarUnexpectedEOF: return QStringLiteral("ファイルが破損しています");
    case TarError::unknownHeaderType: return QStringLiteral("未知のヘッダーです");
    case TarError::paxHeaderMissing: return QStringLiteral("ヘッダーが破損しています");
    case TarError::paxHeaderMalformed: return QStringLiteral("不正なヘッダーです");
    case TarError::badTarStructure: return QStringLiteral("圧縮ファイルが不正です");
    case TarError::createFolderFailed: return QStringLiteral("フォルダが作成できません");
    case TarError::pathTooLong: return QStringLiteral("パスが長すぎます");
    }
    return {};
}

QString recoverySuggestion(TarError error)
{
    switch (error) {
    case TarError::outputFileOpenFailed:
    case TarError::createFolderFailed:
        return CheckSpaceOrPermissions;
    case TarError::allocateFailed:
        return QStringLiteral("再度お試しください。");
    case TarError::pathTooLong:
        return QStringLiteral("別のフォルダに置いてから再度お試しください。");
    case TarError::tarFileOpenFailed:
    case TarError::tarUnexpectedEOF:
    case TarError::unknownHeaderType:
    case TarError::paxHeaderMissing:
    case TarError::paxHeaderMalformed:
    case TarError::badTarStructure:
        return DownloadAgain;
    }
    return {};
}

TarAlertText alertTextForCode(int code)
{
    if (const auto error = tarErrorFromCode(code))
        return {errorDescription(*error), recoverySuggestion(*error)};
    return {QStringLiteral("未知のエラーです"), QStringLiteral("開発会社にご連絡ください。 (%1)").arg(code)};
}

TarAlertText destinationExistsAlertText()
{
    return {QStringLiteral("展開できません"), QStringLiteral("展開先と同じ名前のフォルダがあります。")};
}
