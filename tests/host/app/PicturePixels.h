#pragma once

// What a picture that `kestrion` wrote shows, apart from the names and letters drawn over it.

#include "host/lib/display/ViewOverlay.h"

#include <QImage>
#include <QRect>

#include <string>

namespace Kestrion::Testing
{
/// Whether a pixel is of the overlay's colour (titles, orientation letters and axes).
inline bool isOverlay(QRgb pixel)
{
	const auto& c = ViewOverlay::colorBytes;
	return qRed(pixel) == c[0] && qGreen(pixel) == c[1] && qBlue(pixel) == c[2];
}

/// Pixels within `area` (the whole picture when null) that show data: brighter than black and
/// not of the overlay's colour.
inline int litPixels(const QImage& picture, QRect area = QRect())
{
	if (area.isNull())
		area = picture.rect();
	area = area.intersected(picture.rect());
	int lit = 0;
	for (int y = area.top(); y <= area.bottom(); ++y)
		for (int x = area.left(); x <= area.right(); ++x)
		{
			const QRgb pixel = picture.pixel(x, y);
			lit += (qRed(pixel) > 16 || qGreen(pixel) > 16 || qBlue(pixel) > 16) && !isOverlay(pixel);
		}
	return lit;
}

inline int litPixels(const std::string& file, QRect area = QRect())
{
	return litPixels(QImage(QString::fromStdString(file)), area);
}

/// Pixels of the overlay's colour within `area`.
inline int overlayPixels(const QImage& picture, const QRect& area)
{
	int count = 0;
	const QRect inside = area.intersected(picture.rect());
	for (int y = inside.top(); y <= inside.bottom(); ++y)
		for (int x = inside.left(); x <= inside.right(); ++x)
			count += isOverlay(picture.pixel(x, y));
	return count;
}
}
