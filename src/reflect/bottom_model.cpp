#include "reflect/bottom_model.h"

#include <type_traits>
#include <variant>

namespace velm {

std::ostream& operator<<(std::ostream& os, const BottomModel& model) {
  return os << "BottomModel{kind=" << static_cast<std::uint32_t>(model.kind) << ", f1=" << model.f1
            << ", f2=" << model.f2 << ", f3=" << model.f3 << ", f4=" << model.f4
            << ", f5=" << model.f5 << "}";
}

BottomModel resolve_bottom_model(const BottomBoundaryModel& model) {
  return std::visit(
      [](const auto& m) -> BottomModel {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, RigidBottom>) {
          return BottomModel{BottomKind::Rigid};
        } else if constexpr (std::is_same_v<M, AcousticBottom>) {
          return BottomModel{BottomKind::Acoustic, m.compressional_speed_m_s, m.density_g_cm3,
                             m.compressional_attenuation_db_per_wavelength.value_or(0.0f)};
        } else {
          return BottomModel{BottomKind::Elastic,
                             m.compressional_speed_m_s,
                             m.shear_speed_m_s,
                             m.density_g_cm3,
                             m.compressional_attenuation_db_per_wavelength.value_or(0.0f),
                             m.shear_attenuation_db_per_wavelength.value_or(0.0f)};
        }
      },
      model);
}

}  // namespace velm
