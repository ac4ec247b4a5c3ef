// The two-column list of byte strings.

#include "platform/qt/report_list.h"

#include "platform/qt/shown_text.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>
#include <climits>

namespace platform {

ReportRows::ReportRows(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent)
    , headers_(std::move(headers)) {}

void ReportRows::clear() {
    beginResetModel();
    // Swapping with an empty deque frees its blocks. The reset around it makes the view drop every
    // index before the rows go.
    std::deque<Row>().swap(rows_); // gives the memory back
    announced_ = 0;
    endResetModel();
}

// The row is stored at once but announced later. The first append of a burst queues one announce()
// for the next event-loop pass, and later appends find announcing_ already set. The returned index
// is valid for write() immediately.
std::size_t ReportRows::append(std::string cell0) {
    rows_.push_back(Row{{std::move(cell0), {}}});
    if (!announcing_) {
        announcing_ = true;
        QTimer::singleShot(0, this, &ReportRows::announce);
    }
    return rows_.size() - 1;
}

void ReportRows::announce() {
    announcing_ = false;
    // The count is clamped to INT_MAX because model rows are int. With 5 announced and 12 stored,
    // rows 5 to 11 are inserted at once. After clear() with nothing appended, count is 0 and
    // nothing happens.
    const int count = static_cast<int>(std::min<std::size_t>(rows_.size(), INT_MAX));
    if (count <= announced_) return;
    beginInsertRows({}, announced_, count - 1);
    // Set between begin and end, so rowCount() already reports the new count when endInsertRows()
    // notifies the view.
    announced_ = count;
    endInsertRows();
}

void ReportRows::write(std::size_t row, int column, std::string text) {
    if (row >= rows_.size() || column < 0 || column >= columnCount()) return;
    rows_[row].cells[column] = std::move(text);
    // Rows not yet announced get no dataChanged, because the view reads their text when they are
    // inserted.
    if (static_cast<int>(row) < announced_)
        emit dataChanged(index(static_cast<int>(row), column),
                         index(static_cast<int>(row), column));
}

const std::string* ReportRows::cell(std::size_t row, int column) const {
    if (row >= rows_.size() || column < 0 || column >= columnCount()) return nullptr;
    return &rows_[row].cells[column];
}

int ReportRows::rowCount(const QModelIndex& parent) const {
    // Only announced rows are reported, so the view never asks about a row it was not told of.
    return parent.isValid() ? 0 : announced_;
}

int ReportRows::columnCount(const QModelIndex& parent) const {
    // Derived from the Row array, so always 2.
    return parent.isValid() ? 0 : static_cast<int>(std::size(Row{}.cells));
}

QVariant ReportRows::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const std::string* text = cell(static_cast<std::size_t>(index.row()), index.column());
    return text != nullptr ? QVariant(cellText(*text)) : QVariant();
}

QVariant ReportRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headers_.size())
        return {};
    return headers_[section];
}

// ---- ReportList ------------------------------------------------------------------------------

ReportList::ReportList(QStringList headers, QWidget* parent)
    : QTreeView(parent)
    , rows_(new ReportRows(std::move(headers), this)) {
    // rows_ has this view as its parent and is deleted along with it.
    setModel(rows_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setTextElideMode(Qt::ElideRight);
    // The last column keeps its set width instead of filling the remaining space.
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(16); // a narrow number column stays as narrow as set
    header()->setSectionsMovable(false);
}

void ReportList::removeAllRows() {
    rows_->clear();
}

// Counts every stored row, including those not yet announced to the view.
int ReportList::rowCount() const {
    return static_cast<int>(rows_->size());
}

RowIndex ReportList::appendRow(const std::string& cell0) {
    return static_cast<RowIndex>(rows_->append(cell0));
}

void ReportList::writeCell(RowIndex row, int column, const std::string& text) {
    // Negative rows are ignored here. write() rejects rows past the end and bad columns.
    if (row >= 0) rows_->write(static_cast<std::size_t>(row), column, text);
}

std::string ReportList::readCell(RowIndex row, int column) const {
    const std::string* text =
        row >= 0 ? rows_->cell(static_cast<std::size_t>(row), column) : nullptr;
    return text != nullptr ? *text : std::string();
}

RowIndex ReportList::selectedRow() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QRect ReportList::rowRect(RowIndex row) const {
    // A row not yet announced, or -1, gives an invalid index and so an empty rectangle.
    return visualRect(rows_->index(row, 0));
}

void ReportList::mousePressEvent(QMouseEvent* event) {
    QTreeView::mousePressEvent(event); // selects the row under the cursor first
    if (event->button() == Qt::RightButton) {
        // The point is in viewport coordinates, the same frame that rowRect() uses.
        const QPoint at = event->position().toPoint();
        emit rightButtonPressed(at.x(), at.y(), event->modifiers());
    }
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    // Only left double clicks are reported.
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        emit mouseDoubleClicked(at.x(), at.y(), event->modifiers());
    }
}

} // namespace platform
