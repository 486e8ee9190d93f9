import os

from _subprocess import run_python


def test_failure_of_the_module_wide_objects_is_an_import_error(tmp_path):
    # Without PROJ's database "epsg:3857" cannot resolve: the import must fail
    # with the CRS error, and a second attempt must fail the same way.
    script = """
messages = []
for _ in range(2):
    try:
        import pelk.backend
    except ImportError as error:
        messages.append(str(error))
    sys.modules.pop("pelk", None)
    sys.modules.pop("pelk.backend", None)
report(messages)
"""
    env = dict(os.environ, PROJ_DATA=str(tmp_path), PROJ_LIB=str(tmp_path))
    completed = run_python(script, env=env)
    assert completed.returncode == 0, completed.stderr
    messages = completed.report
    assert len(messages) == 2
    for message in messages:
        assert message.startswith("Failed to create CRS.\nReason: ")
        assert message != "Failed to create CRS.\nReason: "
