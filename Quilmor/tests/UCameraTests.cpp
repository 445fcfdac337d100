// The camera's motions and its 50 mm lens, without a GL context.
#include <gtest/gtest.h>

#include <QVector4D>
#include <cmath>

#include "Quilmor/UCamera.h"

namespace {

TGLCamera StartCamera() {
  TGLCamera C;
  C.SetPosition(QVector3D(6.0f, 5.0f, 4.0f));
  C.SetTargetPosition(QVector3D(0.0f, 0.0f, 0.0f));
  C.SetFocalLength(50.0f);
  C.SetSceneScale(5.0f);
  C.SetDepthOfView(100.0f);
  return C;
}

TEST(Camera, OrbitKeepsDistanceAndTurnsTheRightWay) {
  TGLCamera C = StartCamera();
  const double D0 = C.DistanceToTarget();
  EXPECT_NEAR(D0, std::sqrt(77.0), 1e-6);
  const float Steps[][2] = {{8.0f, -16.0f}, {-40.0f, 4.0f}, {300.0f, 0.0f}, {0.0f, 720.8f}, {-500.0f, -33.6f}};
  for (const auto& S : Steps) {
    C.MoveAroundTarget(S[0], S[1]);
    EXPECT_NEAR(C.DistanceToTarget(), D0, 1e-4 * D0);
    EXPECT_EQ(C.TargetPosition(), QVector3D(0.0f, 0.0f, 0.0f));
  }

  // A positive turn takes the camera to its right about the vertical axis; a positive
  // pitch takes it down, keeping its turn.
  TGLCamera T = StartCamera();
  const QVector3D Right = QVector3D::crossProduct(T.TargetPosition() - T.Position(), T.Up()).normalized();
  T.MoveAroundTarget(0.0f, 10.0f);
  EXPECT_GT(QVector3D::dotProduct(T.Position() - QVector3D(6.0f, 5.0f, 4.0f), Right), 0.0f);
  EXPECT_NEAR(T.Position().y(), 5.0f, 1e-5);
  const float Angle = std::atan2(T.Position().x(), T.Position().z()) - std::atan2(6.0f, 4.0f);
  EXPECT_NEAR(Angle * 180.0 / M_PI, 10.0, 1e-3);
  TGLCamera P = StartCamera();
  P.MoveAroundTarget(10.0f, 0.0f);
  EXPECT_LT(P.Position().y(), 5.0f);
  EXPECT_NEAR(std::atan2(P.Position().x(), P.Position().z()), std::atan2(6.0f, 4.0f), 1e-5);
  // 10 degrees further from straight up.
  const double Before = std::acos(5.0 / std::sqrt(77.0)) * 180.0 / M_PI;
  EXPECT_NEAR(std::acos(P.Position().y() / P.DistanceToTarget()) * 180.0 / M_PI, Before + 10.0, 1e-3);
}

TEST(Camera, DragPastAPoleStopsOneDegreeShort) {
  const auto FromUp = [](const TGLCamera& C) {
    return std::acos(C.Position().y() / C.DistanceToTarget()) * 180.0 / M_PI;
  };
  for (const float Dir : {-1.0f, 1.0f}) {
    TGLCamera C = StartCamera();
    const double D0 = C.DistanceToTarget();
    C.MoveAroundTarget(Dir * 250.0f, 0.0f);  // far beyond the pole
    EXPECT_NEAR(FromUp(C), Dir < 0 ? 1.0 : 179.0, 1e-3) << Dir;
    EXPECT_NEAR(C.DistanceToTarget(), D0, 1e-4 * D0);
    // 100 pixels more of drag, 80 degrees: nothing moves.
    const QVector3D Stop = C.Position();
    C.MoveAroundTarget(Dir * 80.0f, 0.0f);
    EXPECT_LT((C.Position() - Stop).length(), 1e-5f) << Dir;
    // Back the other way it moves at once.
    C.MoveAroundTarget(-Dir * 10.0f, 0.0f);
    EXPECT_NEAR(FromUp(C), Dir < 0 ? 11.0 : 169.0, 1e-3) << Dir;
  }
}

TEST(Camera, DistanceAndTranslate) {
  TGLCamera C = StartCamera();
  const double D0 = C.DistanceToTarget();
  C.AdjustDistanceToTarget(0.5f);
  EXPECT_NEAR(C.DistanceToTarget(), D0 * 0.5, 1e-6);
  EXPECT_NEAR(C.Position().x(), 3.0f, 1e-6);

  TGLCamera T = StartCamera();
  T.Translate(-0.8f, 1.6f, 0.0f);
  EXPECT_FLOAT_EQ(T.Position().x(), 5.2f);
  EXPECT_FLOAT_EQ(T.Position().y(), 6.6f);
  EXPECT_FLOAT_EQ(T.Position().z(), 4.0f);
  EXPECT_EQ(T.TargetPosition(), QVector3D(0.0f, 0.0f, 0.0f));
}

TEST(Camera, FiftyMillimetreLens) {
  const TGLCamera C = StartCamera();
  // The wider side of a 729-pixel view at 96 dpi.
  EXPECT_NEAR(C.HalfFieldTangent(729, 96.0), 729.0 * 25.4 / (4.0 * 5.0 * 50.0 * 96.0), 1e-12);
  EXPECT_NEAR(C.HalfFieldTangent(729, 96.0), 0.1929, 1e-4);
  // The projection puts the target in the middle, and a point at the half angle on the
  // wider side at the edge; the other side keeps the pixels square.
  const QMatrix4x4 M = C.ProjectionMatrix(729, 640, 96.0) * C.ViewMatrix();
  const QVector4D Mid = M * QVector4D(0.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_NEAR(Mid.x() / Mid.w(), 0.0, 1e-6);
  EXPECT_NEAR(Mid.y() / Mid.w(), 0.0, 1e-6);
  const QVector3D Fwd = (C.TargetPosition() - C.Position()).normalized();
  const QVector3D Right = QVector3D::crossProduct(Fwd, C.Up()).normalized();
  const QVector3D Up = QVector3D::crossProduct(Right, Fwd);
  const double T = C.HalfFieldTangent(729, 96.0);
  const QVector3D Edge = C.Position() + Fwd * 10.0f + Right * static_cast<float>(10.0 * T);
  const QVector4D E = M * QVector4D(Edge, 1.0f);
  EXPECT_NEAR(E.x() / E.w(), 1.0, 1e-4);
  const QVector3D Top = C.Position() + Fwd * 10.0f + Up * static_cast<float>(10.0 * T * 640.0 / 729.0);
  const QVector4D U = M * QVector4D(Top, 1.0f);
  EXPECT_NEAR(U.y() / U.w(), 1.0, 1e-4);
  // Depth of view: 100 beyond the near plane.
  const QVector3D Far = C.Position() + Fwd * (C.NearPlane() + 99.0f);
  const QVector4D F = M * QVector4D(Far, 1.0f);
  EXPECT_LT(F.z() / F.w(), 1.0f);
  const QVector3D Beyond = C.Position() + Fwd * (C.NearPlane() + 101.0f);
  const QVector4D B = M * QVector4D(Beyond, 1.0f);
  EXPECT_GT(B.z() / B.w(), 1.0f);
}

}  // namespace
