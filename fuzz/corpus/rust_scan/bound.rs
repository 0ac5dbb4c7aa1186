use corvex::WithCorvex;

#[derive(Debug, WithCorvex)]
#[template(path = "templates/page.html", helpers = ["crate::text::upper", r"lower"])]
pub struct Page<'a> {
    pub name: &'a str,
    pub items: Vec<(u32, [String; 4])>,
    r#type: Option<&'a [u8]>,
}

mod inner {
    #[derive(corvex::WithCorvex)]
    #[template(path = "t.html")]
    struct Unit;
    pub mod deeper { #[derive(WithCorvex)] #[template(path = "x\u{41}.html")] struct T(u8); }
}
