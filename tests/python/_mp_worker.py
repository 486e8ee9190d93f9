"""Runs in a spawned child process: imported there by module name, so it must
stay importable from this directory (the test puts it on sys.path)."""

import numpy as np


def transform_points(transformer, points):
    """Transform points with a transformer that arrived as a pickle, and send
    back the results, its descriptions and the transformer itself."""
    descriptions = (
        transformer.from_crs.__getstate__()[0],
        transformer.to_crs.__getstate__()[0],
    )
    results = [transformer.transform(np.asarray(point, dtype=np.float64)) for point in points]
    return results, descriptions, transformer
