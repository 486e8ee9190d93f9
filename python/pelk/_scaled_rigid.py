import numpy as np

_NDARRAY = np.ndarray
_FLOAT64 = np.dtype(np.float64)


class ScaledRigid:
    """A planar similarity transform: x -> scale * (rotation @ x) + translation."""

    __slots__ = ("rotation", "translation", "scale")

    def __init__(self, rotation, translation, scale):
        # np.asarray would return an exact float64 ndarray itself (the
        # geodetic functions hand over fresh ones): skip the call then.
        if type(rotation) is not _NDARRAY or rotation.dtype is not _FLOAT64:
            rotation = np.asarray(rotation, dtype=np.float64)
        if type(translation) is not _NDARRAY or translation.dtype is not _FLOAT64:
            translation = np.asarray(translation, dtype=np.float64)
        if rotation.shape != (2, 2):
            raise ValueError(f"rotation must have shape (2, 2), got {rotation.shape}")
        if translation.shape != (2,):
            raise ValueError(f"translation must have shape (2,), got {translation.shape}")
        self.rotation = rotation
        self.translation = translation
        self.scale = float(scale)

    def apply(self, x):
        """Map a point (shape (2,)) or a stack of points (shape (n, 2))."""
        x = np.asarray(x, dtype=np.float64)
        return self.scale * (x @ self.rotation.T) + self.translation

    __call__ = apply

    def __mul__(self, other):
        """a * b applies b first, then a."""
        if not isinstance(other, ScaledRigid):
            return NotImplemented
        return ScaledRigid(
            self.rotation @ other.rotation,
            self.scale * (self.rotation @ other.translation) + self.translation,
            self.scale * other.scale,
        )

    def __repr__(self):
        return (
            f"ScaledRigid(rotation={self.rotation.tolist()}, "
            f"translation={self.translation.tolist()}, scale={self.scale!r})"
        )
