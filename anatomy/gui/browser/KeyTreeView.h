#pragma once

#include <QTreeView>

namespace Kestrion::internal
{
/// A tree view for choosing keys: a press on an inner item opens or closes it, a press on a leaf
/// makes it current and announces it.
class KeyTreeView : public QTreeView
{
	Q_OBJECT

public:
	explicit KeyTreeView(QWidget* parent = nullptr);

signals:
	void leafItemClicked(const QModelIndex& index);

protected:
	void mousePressEvent(QMouseEvent* event) override;
};
}
