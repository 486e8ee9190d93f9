"""Transform a point between CRSs, then place a local pose in Web Mercator."""

import numpy as np

from pelk.backend import proj

# Paris, (latitude, longitude) in degrees: EPSG:4326 in its authority axis order.
paris = np.array([48.8566, 2.3522])

to_mercator = proj.Transformer("epsg:4326", "epsg:3857")
east_north = to_mercator.transform(paris)
print("EPSG:3857 (east, north) m:", east_north)
print("and back:", to_mercator.inverse().transform(east_north))

# A pose at Paris heading 30 degrees east of north: its local frame in metres
# (x along the heading, y to its left) mapped into EPSG:3857.
pose = proj.geopose_to_epsg3857(paris, 30.0)
print(pose)
print("10 m ahead of the pose:", pose.apply(np.array([10.0, 0.0])))
