"""The one version of the velm distribution.

The build reads it from here for the package metadata and compiles it into
the extension as ``velm.__version__``; ``velmtools.__version__`` imports it.
"""

__version__ = "0.1.0"
