#pragma once

// The two-column list of byte strings.

#include <QAbstractTableModel>
#include <QTreeView>
#include <deque>
#include <string>

namespace platform {

/// Names a row of a ReportList, counted from 0; -1 means no row.
using RowIndex = int;

/// The rows of a ReportList: two byte-string cells each, no object per row.
/// Rows appended in a burst are announced to the view once, when the window
/// next handles its events, so a million appends cost a million vector
/// pushes, not a million view updates.
class ReportRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReportRows(QStringList headers, QObject* parent = nullptr);

    void clear();
    std::size_t append(std::string cell0);
    void write(std::size_t row, int column, std::string text);
    [[nodiscard]] const std::string* cell(std::size_t row, int column) const;
    [[nodiscard]] std::size_t size() const { return rows_.size(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void announce();
    struct Row {
        std::string cells[2];
    };
    QStringList headers_;
    std::deque<Row> rows_; // grows in blocks: no copy of what is there already
    int announced_ = 0; ///< rows the view has been told of
    bool announcing_ = false;
};

/// A report-style list with column headers. Cells hold bytes; each cell shows
/// cellText() of its bytes and reads back the bytes it was given.
class ReportList : public QTreeView {
    Q_OBJECT
public:
    ReportList(QStringList headers, QWidget* parent = nullptr);

    void removeAllRows();
    [[nodiscard]] int rowCount() const;
    /// Appends a row whose cell 0 holds \p cell0; \returns the new row's index.
    RowIndex appendRow(const std::string& cell0);
    void writeCell(RowIndex row, int column, const std::string& text);
    /// \returns the bytes of a cell, or the empty text for a row or column
    /// that does not exist (row -1 included).
    [[nodiscard]] std::string readCell(RowIndex row, int column) const;
    /// \returns the selected row, or -1 when none is selected.
    [[nodiscard]] RowIndex selectedRow() const;

    /// Where the row stands in the viewport.
    [[nodiscard]] QRect rowRect(RowIndex row) const;

signals:
    void mouseDoubleClicked(int x, int y, Qt::KeyboardModifiers modifiers);
    void rightButtonPressed(int x, int y, Qt::KeyboardModifiers modifiers);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ReportRows* rows_;
};

} // namespace platform
