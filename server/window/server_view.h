#pragma once
// CServerView: the message-log view of the main window. A list of three columns ("Message",
// "Date", "Time") showing the log's rows newest first, each with the image of its level (a
// row's image index is its message level, LogRowModel::kImageRole).
//
// The view attaches itself to the log for its lifetime. The log tells it of new rows from any
// thread (rows_changed); the view then only posts itself one refresh to the main thread (at most
// one is pending at a time), so a logging worker never waits for the window. The refresh reads
// the rows and brings the list up to date: new rows are inserted at the top and rows the log
// dropped are removed from the bottom, so the selection and scroll position stay where they
// were.
#include <QAbstractTableModel>
#include <QTreeView>
#include <atomic>
#include <vector>

#include "server/log/server_msg.h"
#include "server/window/level_icons.h"

namespace qlx::server::window {

class LogRowModel final : public QAbstractTableModel {
 public:
  // The row's image index, its message level (int), on column 0.
  static constexpr int kImageRole = Qt::UserRole;
  enum Column { kMessage = 0, kDate = 1, kTime = 2, kColumnCount = 3 };

  explicit LogRowModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Shows `rows` (newest first, as CServerMsg::rows answers).
  void Show(std::vector<CServerMsg::Row> rows);
  const std::vector<CServerMsg::Row>& Rows() const { return rows_; }
  const QIcon& LevelIcon(int level) const { return icons_[static_cast<size_t>(level)]; }

 private:
  std::vector<CServerMsg::Row> rows_;
  LevelIcons icons_;
};

class CServerView final : public QTreeView, public CServerMsg::ViewSink {
 public:
  // Attaches to `log`, which must outlive the view.
  explicit CServerView(CServerMsg& log, QWidget* parent = nullptr);
  ~CServerView() override;
  CServerView(const CServerView&) = delete;
  CServerView& operator=(const CServerView&) = delete;

  // From the log, on any thread: posts one refresh.
  void rows_changed() noexcept override;
  // Brings the list up to date with the log (main thread).
  void Refresh();

  LogRowModel& Rows() { return *model_; }

 private:
  CServerMsg& log_;
  LogRowModel* model_;  // a child of the view
  std::atomic<bool> refresh_posted_{false};
};

}  // namespace qlx::server::window
