"""Warning category of velmtools: likely mistakes in a configuration or result."""


class VelmtoolsWarning(UserWarning):
    """A configuration or result that is almost always a mistake."""
