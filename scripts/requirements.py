"""Print the requirements that building and testing the package need, one a
line, from pyproject.toml: the build system's, the package's own and its test
extras. pip then installs them without building the package itself."""

import sys

try:
    import tomllib
except ImportError:  # Python before 3.11: pip carries the same parser
    from pip._vendor import tomli as tomllib


def main(path):
    with open(path, "rb") as file:
        project = tomllib.load(file)
    requirements = (
        project["build-system"]["requires"]
        + project["project"].get("dependencies", [])
        + project["project"].get("optional-dependencies", {}).get("test", [])
    )
    for requirement in dict.fromkeys(requirements):
        print(requirement)


if __name__ == "__main__":
    main(sys.argv[1])
