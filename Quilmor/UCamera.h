#pragma once
// The camera of the scene: a position that looks at a target object, moved around it,
// towards it and across it, and the view and projection matrices of a 50 mm lens. Only
// Qt's math classes, no GL: the tests check it without a context.
#include <QMatrix4x4>
#include <QVector3D>

class TGLCamera {
public:
  TGLCamera();

  QVector3D Position() const { return FPosition; }
  void SetPosition(const QVector3D& P) { FPosition = P; }
  // The target object's position (the camera follows it when it moves).
  QVector3D TargetPosition() const { return FTarget; }
  void SetTargetPosition(const QVector3D& P) { FTarget = P; }
  // The world's up direction the camera keeps.
  QVector3D Up() const { return FUp; }

  float FocalLength() const { return FFocalLength; }
  void SetFocalLength(float V) { FFocalLength = V; }
  float DepthOfView() const { return FDepthOfView; }
  void SetDepthOfView(float V) { FDepthOfView = V; }
  float SceneScale() const { return FSceneScale; }
  void SetSceneScale(float V) { FSceneScale = V; }
  float NearPlane() const { return FNearPlane; }

  // Circles the target at a constant distance: Turn degrees about the up axis through the
  // target, Pitch degrees about the camera's right axis. A positive pitch takes the camera
  // down (the scene tilts as if dragged upwards), a positive turn takes it to its right.
  // The pitch stops short of the poles so that the view keeps its up direction.
  void MoveAroundTarget(float Pitch, float Turn);
  // Multiplies the distance to the target by Factor.
  void AdjustDistanceToTarget(float Factor);
  // Moves the camera by (X, Y, Z) in the frame of its parent (the target object, which has
  // no rotation); the target stays where it is.
  void Translate(float X, float Y, float Z);

  double DistanceToTarget() const;

  // The view matrix: from the position towards the target with the up direction.
  QMatrix4x4 ViewMatrix() const;
  // The tangent of half the angle that the wider side of a view of WiderPixels spans on a
  // screen of Dpi dots per inch: a film frame of the scene scale behind the focal length.
  double HalfFieldTangent(int WiderPixels, double Dpi) const;
  // The perspective projection of a Width x Height view, from the near plane to the near
  // plane plus the depth of view.
  QMatrix4x4 ProjectionMatrix(int Width, int Height, double Dpi) const;

private:
  QVector3D FPosition;
  QVector3D FTarget;
  QVector3D FUp{0.0f, 1.0f, 0.0f};
  float FFocalLength = 50.0f;
  float FDepthOfView = 100.0f;
  float FSceneScale = 1.0f;
  float FNearPlane = 0.05f;
};
