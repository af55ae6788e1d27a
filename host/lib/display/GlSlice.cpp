#include "host/lib/display/GlSlice.h"

#include "host/lib/data/Data.h"

#include <algorithm>
#include <set>

namespace Kestrion
{
GlSlice::GlSlice(bool is3d)
	: m_is3d(is3d)
{
}

void GlSlice::setData(const std::vector<Layer>& layers)
{
	m_layers = layers;
	++m_setDataCount;
	disconnectFromAllSignals();
	std::set<const Data*> watched;
	for (const Layer& layer : m_layers)
		if (layer.first && watched.insert(layer.first).second)
			layer.first->signalDeleted.connect(this, [this](const Data* deleted) {
				m_layers.erase(std::remove_if(m_layers.begin(), m_layers.end(), [deleted](const Layer& l) { return l.first == deleted; }),
					m_layers.end());
			});
}

void GlSlice::setGeometry(const Eigen::Vector3d& center, const Eigen::Vector3d& towardsEye, const Eigen::Vector3d& up, double height)
{
	m_center = center;
	m_towardsEye = towardsEye.normalized();
	m_up = up.normalized();
	m_height = height > 0.0 ? height : m_height;
}

void GlSlice::setOrientation(Orientation orientation, const Eigen::Vector3d& center, double height)
{
	switch (orientation)
	{
	case Orientation::Axial: setGeometry(center, -Eigen::Vector3d::UnitZ(), -Eigen::Vector3d::UnitY(), height); break;
	case Orientation::Coronal: setGeometry(center, -Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ(), height); break;
	case Orientation::Sagittal: setGeometry(center, Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitZ(), height); break;
	}
}
}
