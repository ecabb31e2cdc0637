#include "reflect/bottom_reflection.h"

#include <cmath>

#include "core/constants.h"

namespace velm {
namespace {

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Complex32 real(float x) { return {x, 0.0f}; }

// Complex speed of a seabed wave of speed v_m_s and attenuation alpha
// (dB/wavelength) at angular frequency w > 0 and frequency f_hz = w / 2pi.
// The loss is carried by the wavenumber, W/v~ = W/v + i delta with delta in
// nepers per metre, so that the plane wave e^{i k x} of the e^{-i omega t}
// convention (see below) decays along its direction of travel.
Complex32 complex_speed(float v_m_s, float alpha_db_per_wavelength, float w, float f_hz) {
  const float wavelength_m = v_m_s / f_hz;
  float delta = kDbToNeper * alpha_db_per_wavelength / wavelength_m;
  if (alpha_db_per_wavelength <= 0.0f || v_m_s <= 0.0f) delta = 0.0f;
  if (delta <= 0.0f) return real(v_m_s);
  return real(w) / Complex32{w / v_m_s, delta};
}

// Vertical term gamma = i k_z of a seabed wave of complex speed v~ at
// horizontal wavenumber kx, so that the wave's depth dependence below the
// seabed is e^{i k_z z} = e^{gamma z}.
//
// Branch. Travel time enters the field as e^{+i omega T}, i.e. a wave leaving
// the source is e^{+i k.x}; for its phase fronts to move outward the implied
// time factor is e^{-i omega t} (the convention of Jensen et al.,
// Computational Ocean Acoustics, ch. 1), and the loss above has Im k > 0. The
// transmitted wave must carry energy away from the seabed and stay bounded as
// z -> +inf: Im k_z >= 0, and k_z > 0 when it is real. In terms of gamma:
//   lossless propagating  k_z > 0        -> gamma = i k_z, on the +imaginary axis;
//   lossless evanescent   k_z = i kappa  -> gamma = -kappa, real and NEGATIVE;
//   lossy                 k_z in the first quadrant -> gamma in the second.
// The principal root of w = kx^2 - k~^2 = -k_z^2 has Re >= 0, so it is negated
// when its imaginary part is negative, or when it is real and positive. The
// latter is the decaying evanescent wave; keeping +kappa would give the growing
// wave, i.e. the complex conjugate of the total-reflection coefficient, and a
// jump of R as the attenuation tends to zero (lossy roots approach -kappa).
Complex32 vertical_term(Complex32 v, float kx, float w) {
  const Complex32 k = real(w) / v;
  Complex32 gamma = principal_sqrt(real(kx * kx) - k * k);
  if (gamma.im < 0.0f || (gamma.im == 0.0f && gamma.re > 0.0f)) gamma = -gamma;
  return gamma;
}

}  // namespace

Complex32 bottom_reflection_coefficient(const BottomModel& bottom, float water_density_g_cm3,
                                        float c, const Vec3& incident_slowness,
                                        const Vec3& normal, float omega) {
  const Complex32 one{1.0f, 0.0f};
  if (omega == 0.0f) return one;
  if (bottom.kind == BottomKind::Rigid) return one;
  const float normal_length = length(normal);
  if (normal_length <= kReflectionTinyMagnitude) return one;

  // Geometry: unit normal into the seabed, slowness rescaled to 1/c (the
  // stored slowness of an integrated ray drifts from 1/c), and its split into
  // the components across and along the local seabed tangent plane.
  const float w = std::fabs(omega);
  const Vec3 n_hat{normal[0] / normal_length, normal[1] / normal_length,
                   normal[2] / normal_length};
  Vec3 s = incident_slowness;
  const float s_length = length(s);
  if (s_length > kReflectionTinyMagnitude) {
    const float scale = (1.0f / c) / s_length;
    s = {s[0] * scale, s[1] * scale, s[2] * scale};
  }
  const float kn = dot(n_hat, s);
  const Vec3 t{s[0] - kn * n_hat[0], s[1] - kn * n_hat[1], s[2] - kn * n_hat[2]};
  // Horizontal wavenumber (conserved across the boundary, Snell) and the
  // water's vertical wavenumber, positive for a ray heading into the seabed.
  const float kx = w * length(t);
  const float kzw = w * kn;
  const float f_hz = w / kTwoPi;

  Complex32 r;
  if (bottom.kind == BottomKind::Acoustic) {
    // Fluid half-space (Rayleigh): R = (rho_b kzw - rho_w kzp) /
    // (rho_b kzw + rho_w kzp), written with gamma_p = i kzp and multiplied
    // through by i (Brekhovskikh, Waves in Layered Media, ch. 1; Jensen et
    // al., Computational Ocean Acoustics, ch. 1).
    const float cp = bottom.f1, rho_b = bottom.f2, alpha_p = bottom.f3;
    const Complex32 gamma_p = vertical_term(complex_speed(cp, alpha_p, w, f_hz), kx, w);
    const Complex32 x = real(water_density_g_cm3) * gamma_p;
    const Complex32 y = Complex32{0.0f, rho_b} * real(kzw);
    const Complex32 den = y + x;
    if (magnitude(den) <= kReflectionTinyMagnitude) return one;
    r = (y - x) / den;
  } else {
    // Elastic half-space under a fluid: R = (rho_b E kzw - rho_w ks^4 kzp) /
    // (rho_b E kzw + rho_w ks^4 kzp) with the Rayleigh-wave function
    // E = (2kx^2 - ks^2)^2 + 4 kx^2 kzp kzs (Brekhovskikh & Lysanov,
    // Fundamentals of Ocean Acoustics, reflection from a solid half-space).
    // Here in gamma form and multiplied through by i omega^2 / ks^2
    // (omega^2 / ks^2 = cs~^2), so that no fourth power of ks is formed.
    const float cp = bottom.f1, cs = bottom.f2, rho_b = bottom.f3;
    const float alpha_p = bottom.f4, alpha_s = bottom.f5;
    const Complex32 cp_c = complex_speed(cp, alpha_p, w, f_hz);
    const Complex32 cs_c = complex_speed(cs, alpha_s, w, f_hz);
    const Complex32 ks = real(w) / cs_c;
    const Complex32 ks2 = ks * ks;
    const Complex32 gamma_s = vertical_term(cs_c, kx, w);
    const Complex32 gamma_p = vertical_term(cp_c, kx, w);
    const float kx2 = kx * kx;
    const Complex32 a = real(2.0f * kx2) - ks2;
    const Complex32 e = a * a - real(4.0f * kx2) * gamma_s * gamma_p;
    const Complex32 t1 = real(water_density_g_cm3 * (omega * omega)) * gamma_p * ks2;
    const Complex32 t2 = Complex32{0.0f, kzw} * real(rho_b) * (cs_c * cs_c) * e;
    const Complex32 den = t2 + t1;
    if (magnitude(den) <= kReflectionTinyMagnitude) return one;
    r = (t2 - t1) / den;
    // Both terms grow like omega^5, so above some tens of kilohertz the
    // squared modulus inside the textbook division overflows the float range
    // although R itself is of order one. Only then are numerator and
    // denominator first scaled by 1 / |den|; every quotient that fits is left
    // exactly as computed above.
    if (!std::isfinite(r.re) || !std::isfinite(r.im)) {
      const Complex32 scale = real(1.0f / magnitude(den));
      r = ((t2 - t1) * scale) / (den * scale);
    }
  }

  // A real signal's spectrum at -omega is the conjugate of that at +omega.
  if (omega < 0.0f) r = conj(r);
  if (magnitude(r) < kReflectionTinyMagnitude) r = {0.0f, 0.0f};
  return r;
}

}  // namespace velm
