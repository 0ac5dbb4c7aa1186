//! Structs bound to the example templates. Template paths are relative to the
//! workspace root (this folder).

use corvex::WithCorvex;

/// A greeting for one reader; `templates/greeting.html` is correct.
#[derive(WithCorvex)]
#[template(path = "templates/greeting.html")]
pub struct Greeting {
    pub name: String,
    pub unread: u32,
    pub friends: Vec<String>,
}

/// One invoice; `templates/invoice.html` has two mistakes in it.
#[derive(Debug, WithCorvex)]
#[template(path = "templates/invoice.html", helpers = ["crate::fmt::money"])]
pub struct Invoice<'a> {
    pub customer: &'a str,
    pub lines: Vec<Line>,
    pub total_cents: u64,
    pub paid: bool,
}

/// A line of an invoice; not bound to a template itself.
#[derive(Debug)]
pub struct Line {
    pub item: String,
    pub quantity: u32,
}

pub mod fmt {
    /// Formats an amount of cents as "12.34".
    pub fn money(cents: &u64) -> String {
        format!("{}.{:02}", cents / 100, cents % 100)
    }
}
