#include "server/window/server_view.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMetaObject>
#include <algorithm>
#include <iterator>

namespace qlx::server::window {
namespace {

// Column titles, and the texts whose width (plus a margin) sets each column's width.
constexpr const char* kTitles[LogRowModel::kColumnCount] = {"Message", "Date", "Time"};
constexpr const char* kWidthTexts[LogRowModel::kColumnCount] = {
    "12345678901234567890123456789012345678901234567890", "  12/11/67  ", "  12:00:00 AM  "};
constexpr int kMessageMargin = 15;

}  // namespace

LogRowModel::LogRowModel(QObject* parent) : QAbstractTableModel(parent), icons_(MakeLevelIcons()) {}

int LogRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogRowModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant LogRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const CServerMsg::Row& row = rows_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case kMessage:
        return QString::fromStdString(row.text);
      case kDate:
        return QString::fromStdString(row.date);
      case kTime:
        return QString::fromStdString(row.time);
      default:
        return {};
    }
  }
  if (index.column() != kMessage) return {};
  if (role == kImageRole) return row.image;
  if (role == Qt::DecorationRole && row.image >= 0 && row.image < CServerMsg::kLevelCount) {
    return LevelIcon(row.image);
  }
  return {};
}

QVariant LogRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumnCount) {
    return {};
  }
  return QString::fromLatin1(kTitles[section]);
}

void LogRowModel::Show(std::vector<CServerMsg::Row> rows) {
  // Rows only come at the top and leave at the bottom; sequences grow with every new row. When
  // the newest row shown is still in the log, the rows above it are new and the rows below the
  // log's oldest are gone. Otherwise (the log was cleared, or every row shown is gone) the list
  // starts again.
  const auto shown_top =
      rows_.empty() ? rows.end() : std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
        return r.sequence == rows_.front().sequence;
      });
  if (shown_top == rows.end()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  const uint64_t oldest = rows.back().sequence;
  size_t keep = rows_.size();
  while (keep > 0 && rows_[keep - 1].sequence < oldest) --keep;
  if (keep < rows_.size()) {
    beginRemoveRows(QModelIndex(), static_cast<int>(keep), static_cast<int>(rows_.size()) - 1);
    rows_.resize(keep);
    endRemoveRows();
  }
  const auto added = static_cast<int>(shown_top - rows.begin());
  if (added > 0) {
    beginInsertRows(QModelIndex(), 0, added - 1);
    rows_.insert(rows_.begin(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(shown_top));
    endInsertRows();
  }
}

CServerView::CServerView(CServerMsg& log, QWidget* parent)
    : QTreeView(parent), log_(log), model_(new LogRowModel(this)) {
  setModel(model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(16, 16));
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  const QFontMetrics metrics(font());
  for (int column = 0; column < LogRowModel::kColumnCount; ++column) {
    int width = metrics.horizontalAdvance(QString::fromLatin1(kWidthTexts[column]));
    if (column == LogRowModel::kMessage) width += kMessageMargin;
    header()->resizeSection(column, width);
  }
  log_.attach_view(this);
}

CServerView::~CServerView() {
  // After this the log calls rows_changed no more; a refresh still posted dies with the view.
  log_.detach_view();
}

void CServerView::rows_changed() noexcept {
  if (refresh_posted_.exchange(true)) return;
  try {
    QMetaObject::invokeMethod(
        this, [this] { Refresh(); }, Qt::QueuedConnection);
  } catch (...) {
    refresh_posted_.store(false);
  }
}

void CServerView::Refresh() {
  // Cleared first: a change after the rows are read posts the next refresh.
  refresh_posted_.store(false);
  model_->Show(log_.rows());
}

}  // namespace qlx::server::window
