import os
import subprocess
import sys


def test_failure_of_the_module_wide_objects_is_an_import_error(tmp_path):
    # Without PROJ's database "epsg:3857" cannot resolve: the import must fail
    # with the CRS error, and a second attempt must fail the same way.
    script = """
import sys
messages = []
for _ in range(2):
    try:
        import pelk.backend
    except ImportError as error:
        messages.append(str(error))
    sys.modules.pop("pelk", None)
    sys.modules.pop("pelk.backend", None)
print(repr(messages))
"""
    env = dict(os.environ, PROJ_DATA=str(tmp_path), PROJ_LIB=str(tmp_path))
    result = subprocess.run(
        [sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True
    )
    messages = eval(result.stdout.strip())
    assert len(messages) == 2
    for message in messages:
        assert message.startswith("Failed to create CRS.\nReason: ")
        assert message != "Failed to create CRS.\nReason: "
