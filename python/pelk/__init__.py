"""Named axes, compass axes and PROJ-backed 2-D coordinate transforms."""

# The rotation class is registered first, so that backend's signatures name it.
from ._rotation import Rotation2
from ._scaled_rigid import ScaledRigid
from . import backend

__all__ = ["Rotation2", "ScaledRigid", "backend"]
