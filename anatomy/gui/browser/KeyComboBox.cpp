#include "anatomy/gui/browser/KeyComboBox.h"

#include "anatomy/gui/browser/KeyModel.h"
#include "anatomy/gui/browser/KeyTreeView.h"

#include <QHeaderView>

namespace Kestrion::internal
{
KeyComboBox::KeyComboBox(QWidget* parent)
	: QComboBox(parent)
	, m_model(new KeyModel(QStringLiteral("Kestrion"), this))
{
	setEditable(true);
	setModel(m_model);
	setSizeAdjustPolicy(QComboBox::AdjustToContents);
	m_view = new KeyTreeView(this);
	m_view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
	m_view->setItemsExpandable(true);
	m_view->setMinimumWidth(250);
	m_view->setMinimumHeight(400);
	m_view->header()->hide();
	setView(m_view);
	connect(m_view, &KeyTreeView::leafItemClicked, this, &KeyComboBox::onLeafItemClicked);
	// A leaf chosen with the keyboard counts as much as one pressed. The popup's view and model
	// are asked as they are now: a caller may have replaced the tree or the keys.
	connect(this, QOverload<int>::of(&QComboBox::activated), this, [this] {
		const QModelIndex current = view()->currentIndex();
		if (current.isValid() && !current.model()->hasChildren(current))
			m_chosen = current;
	});
}

KeyComboBox::~KeyComboBox() = default;

void KeyComboBox::hidePopup()
{
	if (m_view && m_view->testAttribute(Qt::WA_UnderMouse))
		return;
	QComboBox::hidePopup();
}

void KeyComboBox::onLeafItemClicked(const QModelIndex& index)
{
	m_chosen = index.isValid() ? index : view()->currentIndex();
	QComboBox::hidePopup();
}
}
