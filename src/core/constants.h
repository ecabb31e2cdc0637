#pragma once

#include <cstdint>

// Every threshold and numerical constant of the environment, ray and field
// code, as the nearest 32-bit float. Algorithms name these instead of writing
// bare literals so that a reader can see where each tolerance comes from.
namespace velm {

// Angles and frequencies.
inline constexpr float kPi = 3.1415927f;
inline constexpr float kHalfPi = 1.5707964f;
inline constexpr float kTwoPi = 6.2831855f;
inline constexpr float kSqrtTwoPi = 2.5066283f;  // integral of e^{-x^2/2} over the line
inline constexpr float kDegToRad = 0.017453292f;
// Launch-fan spacing used when a fan direction has fewer than two angles.
inline constexpr float kDefaultFanSpacingRad = 0.017453292f;

// Sound-speed grids.
// Spacings of an axis within this fraction of its first spacing are one
// spacing: grids written with rounded decimals are differenced as uniform.
inline constexpr float kUniformSpacingTolerance = 1e-3f;

// Sound-speed sampling and step control.
// A direction component at most this large does not approach a node plane.
inline constexpr float kNodePlaneDirectionEpsilon = 1e-9f;
// A node plane nearer than this along the ray is the one just reached.
inline constexpr float kNodePlaneDistanceEpsilon = 1e-9f;
// Vertical tangent component below which a ray is not heading for the surface,
// and distance below which the seabed plane is the one just left.
inline constexpr float kBoundaryStepEpsilon = 1e-8f;
// No step is shorter than this fraction of the nominal step.
inline constexpr float kMinStepFraction = 1e-6f;
// Nominal steps a ray in a cell of uniform sound speed takes at once: the
// beam sum searches receivers around a segment in a cylinder as wide as its
// widest end, so longer segments test more receivers than they reach (at 16
// the isovelocity reference cases trace 2-3 times faster; at 1000 Lloyd's
// mirror ran slower than with single steps).
inline constexpr std::uint64_t kMaxFieldFreeSpan = 16;
// Horizontal slowness squared below which the frame rotation rate is zero.
inline constexpr float kMinHorizontalSlownessSquared = 1e-12f;

// Boundary interaction.
// Depth just below the sea surface at which a reflected ray restarts.
inline constexpr float kSurfaceRestartDepth_m = 1e-9f;
// Distance a seabed-reflected ray is moved back into the water.
inline constexpr float kSeabedRestartOffset_m = 1e-9f;
// p·n below which a ray meeting the seabed is not moved onto the tangent plane.
inline constexpr float kMinSeabedApproach = 1e-12f;
// Floor on the cosine between a reflecting ray and the boundary normal in the
// curvature jump, which grows as 1 / cosine towards grazing: a ray this close
// to tangent (0.00006 degrees) meets the boundary within rounding of where it
// would have turned, and the floor keeps its P finite.
inline constexpr float kMinReflectionCosine = 1e-6f;

// A ray whose seabed bounces have left it less than this fraction of its
// launch amplitude is stopped: its beam adds at most 46 dB below what the same
// path without the losses would give.
inline constexpr float kSpentRayAmplitude = 0.005f;

// Beam influence.
inline constexpr float kMinSegmentLengthSquared_m2 = 1e-12f;
inline constexpr float kMinSegmentLength_m = 1e-4f;
// |det Q| and pivots below this are treated as singular.
inline constexpr float kSingularThreshold = 1e-12f;
// A beam reaches this many Q-column lengths beside its axis.
inline constexpr float kBeamReachFactor = 4.0f;
inline constexpr float kSearchRadiusMargin_m = 1e-6f;
// Receivers with |xi1| + |xi2| beyond this get nothing from the beam.
inline constexpr float kBeamCutoff = 4.0f;
inline constexpr float kGaussianExponentFactor = -0.5f;
// Beams are as wide as the fan's spacing, so neighbouring rays lie one unit
// apart in beam coordinates: the Gaussian weights e^{-xi^2/2} of all beams at
// a point sum to 2 pi (which the beam normalisation divides out), their
// squares only to pi. Squared contributions are scaled by (2 pi)^2 / pi for
// the incoherent sum to give the intensity of the path.
inline constexpr float kIncoherentBeamWeight = 12.566371f;  // 4 pi
// A vertical-plane beam is already the sum over the azimuths around it, a
// Gaussian only in elevation: its squares need (sqrt(2 pi))^2 / sqrt(pi).
inline constexpr float kIncoherentPlaneBeamWeight = 3.5449078f;  // 2 sqrt(pi)
// A receiver lies in a vertical-plane beam's plane when its offset across the
// plane is at most this fraction of its horizontal range from the source
// (about 0.006 deg; 32-bit positions on a plane round to about 1e-7).
inline constexpr float kPlaneOffsetTolerance = 1e-4f;
// Radius of the round window of the paraxial evaluation in beam coordinates:
// the Gaussian keeps all but e^{-R^2/2} = 3.4e-4 of its weight (0.003 dB).
inline constexpr float kParaxialWindowRadius = 4.0f;
inline constexpr float kParaxialWindowRadiusSquared = kParaxialWindowRadius * kParaxialWindowRadius;
// Relative margin on the window's reach beside the axis, for the rounding of
// the singular value that bounds it.
inline constexpr float kParaxialReachMargin = 1.0001f;

// Earliest arrival. A beam's travel time off its axis is an extrapolation
// (the foot point's time, or the wave front's second-order curvature term)
// that in the tails of a beam, or across a beam spread far wider than its
// neighbours, can be seconds early: faster than any sound speed. Only
// contributions where the extrapolation holds compete for a receiver's
// earliest arrival:
// within this squared distance of the axis, in beam widths (|xi| <= 1, where
// the Gaussian is above e^{-1/2}; a fan whose beams overlap puts every
// receiver it covers within 0.71 widths of some axis), ...
inline constexpr float kEarliestArrivalCoreXiSquared = 1.0f;
// ... on a beam whose on-axis amplitude, without the source pattern, times
// its path length (1 for a point source in uniform water) is at least this:
// spread no more than 20 dB beyond spherical spreading, a ray tube at most
// 100 times a point source's.
inline constexpr float kEarliestArrivalMinSpreading = 0.1f;

// Arrival lists.
// Contributions of one path family whose delays differ by less than this many
// periods of the run's highest frequency form one arrival: within a quarter
// period their phases at that frequency stay within 90 degrees of the phase
// at the mean delay, so the arrival still behaves as one pulse there.
inline constexpr float kArrivalToleranceCycles = 0.25f;
inline constexpr float kRadToDeg = 57.29578f;

// Margins of the exact shortcuts, in double: each covers a chain of float
// roundings bounded in docs/exact-shortcuts.md, with room to spare.
// A seabed floor lies this fraction of the largest corner magnitude below the
// corners' minimum: beyond the ~7 u of the bilinear depth's roundings.
inline constexpr double kFloorRelativeMargin = 0x1p-16;
// The absolute part of that margin, beyond what underflowing products lose.
inline constexpr double kFloorAbsoluteMargin = 0x1p-100;
// Relative margin of the n_z floor below the normal's n_z (its slopes round
// by under 2^-20).
inline constexpr double kNormalFloorMargin = 0x1p-16;
// Below this n_z floor a patch gets none: its n_z could come near the subnormals.
inline constexpr double kMinNormalZFloor = 0x1p-60;
// Relative bound on the roundings of an edge-slope blend or normal component.
inline constexpr double kSlopeRoundingMargin = 0x1p-20;
// Absolute slack for products that underflow (each loses at most 2^-149).
inline constexpr double kUnderflowSlack = 0x1p-140;
// Relative margin of the sloping clear depth over the step limit's num/den chain.
inline constexpr double kClearDepthMargin = 0x1p-18;
// Smallest clear depth (m): every difference and product below it stays normal.
inline constexpr double kMinClearDepth_m = 0x1p-40;
// Relative margin of the seabed-plane shortcut's bounds on num and den (each
// a few u off).
inline constexpr double kPlaneShortcutMargin = 0x1p-16;

// Stopping a run (core/stop_request.h). A ray's loops read the stop flag once
// per this many units of work, so that an interrupt is answered within about a
// millisecond of work (a step or a receiver candidate costs tens to hundreds
// of nanoseconds) while the read stays invisible beside the work it spaces.
// Ray steps between reads of the stop flag in the tracer.
inline constexpr unsigned kStopPollSteps = 4096;
// Segments, or receiver candidates tested, between reads in the beam sum.
inline constexpr unsigned kStopPollBeamWork = 4096;

// Bottom reflection coefficient.
inline constexpr float kDbToNeper = 0.115129255f;  // ln 10 / 20
// Normal length, slowness length, denominator and result magnitudes below
// this are treated as zero.
inline constexpr float kReflectionTinyMagnitude = 1e-12f;

}  // namespace velm
