/*
 * Keeps a camera position orbiting a target with a fixed up direction, and derives the view and
 * projection matrices from them. MoveAroundTarget works in polar terms: it measures the angle from
 * up, clamps the new angle short of the poles and rebuilds the direction by two quaternion
 * rotations. The projection's half-angle comes from HalfFieldTangent, applied to the wider side of
 * the view.
 */
#include "Quilmor/UCamera.h"

#include <QQuaternion>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// How close to straight up or down the camera may come, in degrees.
constexpr double kPoleMargin = 1.0;

double ToDegrees(double Rad) { return Rad * 180.0 / std::numbers::pi; }

}  // namespace

TGLCamera::TGLCamera() = default;

void TGLCamera::MoveAroundTarget(float Pitch, float Turn) {
  const QVector3D T2C = FPosition - FTarget;
  const float Dist = T2C.length();
  // A camera on its target, or a NaN distance, has no direction to turn.
  if (!(Dist > 0.0f)) return;
  const QVector3D N = T2C / Dist;
  QVector3D Right = QVector3D::crossProduct(FUp, N);
  // The offset lies along up, so the cross product vanishes and the x axis serves as right.
  if (Right.length() < 1e-6f)
    Right = QVector3D(1.0f, 0.0f, 0.0f);
  else
    Right.normalize();
  // Angle between the up direction and the target-to-camera direction: 0 above, 180 below.
  const double Now = ToDegrees(std::acos(std::clamp(static_cast<double>(QVector3D::dotProduct(FUp, N)), -1.0, 1.0)));
  const double New = std::clamp(Now + static_cast<double>(Pitch), kPoleMargin, 180.0 - kPoleMargin);
  // Rotating up by New degrees about right gives the new polar direction; for up (0,1,0) and right
  // (1,0,0), 90 degrees gives (0,0,1).
  QVector3D Dir = QQuaternion::fromAxisAndAngle(Right, static_cast<float>(New)).rotatedVector(FUp);
  Dir = QQuaternion::fromAxisAndAngle(FUp, Turn).rotatedVector(Dir);
  FPosition = FTarget + Dir.normalized() * Dist;
}

// A factor of 0 puts the camera on the target, after which MoveAroundTarget does nothing.
void TGLCamera::AdjustDistanceToTarget(float Factor) { FPosition = FTarget + (FPosition - FTarget) * Factor; }

void TGLCamera::Translate(float X, float Y, float Z) { FPosition += QVector3D(X, Y, Z); }

double TGLCamera::DistanceToTarget() const {
  const QVector3D D = FPosition - FTarget;
  const double X = D.x(), Y = D.y(), Z = D.z();
  return std::sqrt(X * X + Y * Y + Z * Z);
}

QMatrix4x4 TGLCamera::ViewMatrix() const {
  QMatrix4x4 M;
  QVector3D Up = FUp;
  const QVector3D Dir = FTarget - FPosition;
  // Looking straight along the up direction: any perpendicular serves as up.
  if (QVector3D::crossProduct(Dir, Up).length() < 1e-6f * std::max(1.0f, Dir.length()))
    Up = QVector3D(0.0f, 0.0f, -1.0f);
  M.lookAt(FPosition, FTarget, Up);
  return M;
}

double TGLCamera::HalfFieldTangent(int WiderPixels, double Dpi) const {
  if (!(Dpi > 0.0)) Dpi = 96.0;
  // For 960 pixels at 96 dpi, scale 1 and focal length 50: 960 * 25.4 / (4 * 50 * 96) = 1.27.
  return static_cast<double>(WiderPixels) * 25.4 /
         (4.0 * static_cast<double>(FSceneScale) * static_cast<double>(FFocalLength) * Dpi);
}

QMatrix4x4 TGLCamera::ProjectionMatrix(int Width, int Height, double Dpi) const {
  // At least one pixel each, so the aspect ratios below never divide by zero.
  Width = std::max(1, Width);
  Height = std::max(1, Height);
  const double T = HalfFieldTangent(std::max(Width, Height), Dpi);
  const double Near = FNearPlane;
  double R, Top;
  // The wider side gets the full tangent: 960 x 480 gives R = 0.05 * 1.27 = 0.0635 and Top =
  // 0.03175.
  if (Width >= Height) {
    R = Near * T;
    Top = R * Height / Width;
  } else {
    Top = Near * T;
    R = Top * Width / Height;
  }
  QMatrix4x4 M;
  M.frustum(static_cast<float>(-R), static_cast<float>(R), static_cast<float>(-Top), static_cast<float>(Top),
            static_cast<float>(Near), static_cast<float>(Near + FDepthOfView));
  return M;
}
