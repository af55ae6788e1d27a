#pragma once

#include <QString>
#include <QTextDocument>

namespace Kestrion::TestSupport
{
/// The text a tool tip shows for `tip`: Qt renders it as rich text when it looks like markup.
inline QString shownToolTip(const QString& tip)
{
	if (!Qt::mightBeRichText(tip))
		return tip;
	QTextDocument document;
	document.setHtml(tip);
	return document.toPlainText();
}
}
