#pragma once

#include <QLocale>
#include <QString>

namespace ferrow {

// Byte counts as people read them, in the style of file sizes: decimal units (1 KB = 1,000
// bytes), whole kilobytes, one fraction digit for megabytes and two from gigabytes on.
//
//   ByteCountFormatter formatter;
//   formatter.string(1'500'000);            // "1.5 MB"
//   formatter.setIncludesActualByteCount(true);
//   formatter.string(1'073'741'824);        // "1.07 GB (1,073,741,824 bytes)"
class ByteCountFormatter
{
public:
    // file: 1 KB = 1,000 bytes; memory: 1 KB = 1,024 bytes (the units keep their names).
    enum class CountStyle { file, memory };

    explicit ByteCountFormatter(QLocale locale = QLocale());

    CountStyle countStyle() const { return m_countStyle; }
    void setCountStyle(CountStyle style) { m_countStyle = style; }

    // Off: a zero count reads "Zero KB" instead of "0 bytes". Off by default.
    bool allowsNonnumericFormatting() const { return m_allowsNonnumericFormatting; }
    void setAllowsNonnumericFormatting(bool allows) { m_allowsNonnumericFormatting = allows; }
    // On: "1.0 MB" rather than "1 MB". Off by default.
    bool zeroPadsFractionDigits() const { return m_zeroPadsFractionDigits; }
    void setZeroPadsFractionDigits(bool pads) { m_zeroPadsFractionDigits = pads; }
    // On: the exact count follows in parentheses when a unit larger than bytes is used.
    bool includesActualByteCount() const { return m_includesActualByteCount; }
    void setIncludesActualByteCount(bool includes) { m_includesActualByteCount = includes; }

    QString string(qint64 byteCount) const;

private:
    QLocale m_locale;
    CountStyle m_countStyle = CountStyle::file;
    bool m_allowsNonnumericFormatting = false;
    bool m_zeroPadsFractionDigits = false;
    bool m_includesActualByteCount = false;
};

} // namespace ferrow
