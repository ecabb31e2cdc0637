#include "rays/ray_state.h"

namespace velm {
namespace {

std::ostream& print(std::ostream& os, const Vec3& v) {
  return os << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
}

std::ostream& print(std::ostream& os, const std::array<float, 2>& v) {
  return os << "(" << v[0] << ", " << v[1] << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RayState& s) {
  os << "RayState{position=";
  print(os, s.position) << ", slowness=";
  print(os, s.slowness) << ", frame_angle=" << s.frame_angle << ", travel_time=" << s.travel_time
                        << ", c=" << s.c << ", amplitude=" << s.amplitude
                        << ", boundary_phase=" << s.boundary_phase
                        << ", surface_hits=" << s.surface_hits << ", bottom_hits=" << s.bottom_hits
                        << ", p1=";
  print(os, s.p1) << ", p2=";
  print(os, s.p2) << ", q1=";
  print(os, s.q1) << ", q2=";
  print(os, s.q2) << ", det_q=" << s.det_q
                   << ", boundary_tag=" << static_cast<std::uint32_t>(s.boundary_tag);
  if (s.boundary_tag == BoundaryTag::seabed) {
    os << ", boundary_normal=";
    print(os, s.boundary_normal) << ", incident_slowness=";
    print(os, s.incident_slowness) << ", boundary_c=" << s.boundary_c;
  }
  return os << "}";
}

}  // namespace velm
